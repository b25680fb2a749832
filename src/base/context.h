// Time limits and cancellation passed down every call that waits: deadline, cancel, parent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

// Sentinels whose texts the user-facing wording looks for.
[[nodiscard]] const Error& ErrCanceled();          // "context canceled"
[[nodiscard]] const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

// A context is a cheap handle to shared state; copies observe the same cancellation. A derived
// context ends when its own deadline passes, when it is cancelled, or when any ancestor ends.
class Context final {
 public:
  // Never ends. A default-constructed Context is the same.
  Context();
  [[nodiscard]] static Context background() { return Context(); }

  [[nodiscard]] Context withCancel() const;
  [[nodiscard]] Context withDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  // Ends this context and every context derived from it. Safe from any thread; idempotent.
  void cancel() const;

  [[nodiscard]] bool done() const { return static_cast<bool>(err()); }
  // Empty while the context runs; ErrCanceled or ErrDeadlineExceeded once it has ended.
  [[nodiscard]] Error err() const;
  // The earliest deadline of this context and its ancestors.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline (never negative), or nullopt without one.
  [[nodiscard]] std::optional<Clock::duration> remaining() const;

  // Runs fn (on the cancelling thread) when this context or an ancestor is cancelled; at once if it
  // already was. Deadlines do not fire callbacks: waiters compute their wait from `deadline()`.
  // The callback is removed when the returned handle is destroyed or reset; if it is running on
  // another thread at that moment, the handle waits for it to return, so whatever fn touches may be
  // released right after. A callback may drop its own handle (nothing waits then).
  class Subscription;
  [[nodiscard]] Subscription onCancel(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Context::Subscription final {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { reset(); }

  // Unsubscribes now (see onCancel); the handle is then empty.
  void reset();

 private:
  friend class Context;
  std::shared_ptr<Context::State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace base
