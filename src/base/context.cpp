// Context state: a tree of nodes, each with an optional deadline and a cancelled flag.
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

const Error& ErrCanceled() {
  static const Error& e = newSentinel("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error& e = newSentinel("context deadline exceeded");
  return e;
}

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // already the minimum with the parent's
  std::atomic<bool> canceled{false};
  std::mutex mutex;
  std::uint64_t nextID = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  // The callback cancel() is running right now (0: none), and on which thread, so that unsubscribing
  // can wait for it: its owner may free what it touches as soon as the handle is gone.
  std::uint64_t runningID = 0;
  std::thread::id runningThread;
  std::condition_variable callbackReturned;

  bool chainCanceled() const {
    for (const State* s = this; s; s = s->parent.get()) {
      if (s->canceled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::unique_lock lock(mutex);
      if (canceled.exchange(true, std::memory_order_acq_rel)) return;
      kids.swap(children);
      // One callback at a time, taken out under the lock: an unsubscribe either removes a callback
      // before it starts or finds it running and waits.
      while (!callbacks.empty()) {
        auto first = callbacks.begin();
        std::function<void()> fn = std::move(first->second);
        runningID = first->first;
        runningThread = std::this_thread::get_id();
        callbacks.erase(first);
        lock.unlock();
        fn();
        fn = nullptr;  // its captures go before the waiter is released
        lock.lock();
        runningID = 0;
        callbackReturned.notify_all();
      }
    }
    for (auto& weak : kids) {
      if (auto child = weak.lock()) child->cancel();
    }
  }

  void unsubscribe(std::uint64_t id) {
    std::unique_lock lock(mutex);
    if (callbacks.erase(id) > 0) return;
    // A callback that drops its own handle must not wait for itself.
    if (runningID == id && runningThread == std::this_thread::get_id()) return;
    callbackReturned.wait(lock, [&] { return runningID != id; });
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::withCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->canceled.load()) {
      // Drop links to children that are gone so a long-lived parent does not grow without bound.
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(child);
    } else {
      child->canceled.store(true);
    }
  }
  return Context(std::move(child));
}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context c = withCancel();
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

void Context::cancel() const { state_->cancel(); }

Error Context::err() const {
  if (state_->chainCanceled()) return ErrCanceled();
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadlineExceeded();
  return {};
}

std::optional<Clock::time_point> Context::deadline() const { return state_->deadline; }

std::optional<Clock::duration> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  const auto left = *state_->deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

Context::Subscription Context::onCancel(std::function<void()> fn) const {
  Subscription sub;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->canceled.load()) {
      sub.state_ = state_;
      sub.id_ = state_->nextID++;
      state_->callbacks.emplace(sub.id_, std::move(fn));
      return sub;
    }
  }
  fn();
  return sub;
}

Context::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::Subscription::reset() {
  if (!state_) return;
  const std::shared_ptr<State> state = std::move(state_);
  state->unsubscribe(std::exchange(id_, 0));
}

}  // namespace base
