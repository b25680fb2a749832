// Whose turn it is on the one database connection: callers wait in arrival order, as long as their context lives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace store {

// One holder at a time. The turn goes to the caller that has waited longest: a caller that works in many
// short calls (an account removal in batches, an index merge in steps) queues behind everyone who arrived
// meanwhile instead of taking the turn straight back, so no other caller waits longer than the calls
// queued ahead of it. A waiter whose context ends leaves the queue at once.
class TurnGate final : public std::enable_shared_from_this<TurnGate> {
 public:
  // Waits for the turn; the context's error when it ends first, `closedError` once the gate is closed.
  [[nodiscard]] base::Error acquire(const base::Context& ctx, const base::Error& closedError);
  void release();
  // Refuses every later acquire and wakes the waiters; the current holder keeps its turn until release.
  void close();
  // How many callers wait for the turn (for tests).
  [[nodiscard]] std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool closed_ = false;
  std::deque<std::uint64_t> queue_;
  std::uint64_t nextTicket_ = 0;
};

}  // namespace store
