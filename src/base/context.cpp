// Context state: a tree of nodes, each with an optional deadline and a cancelled flag.
#include "base/context.h"

#include <atomic>
#include <map>
#include <mutex>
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

  bool chainCanceled() const {
    for (const State* s = this; s; s = s->parent.get()) {
      if (s->canceled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }

  void cancel() {
    std::map<std::uint64_t, std::function<void()>> toRun;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mutex);
      if (canceled.exchange(true, std::memory_order_acq_rel)) return;
      toRun.swap(callbacks);
      kids.swap(children);
    }
    for (auto& [id, fn] : toRun) fn();
    for (auto& weak : kids) {
      if (auto child = weak.lock()) child->cancel();
    }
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

Context::Subscription::~Subscription() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->callbacks.erase(id_);
}

}  // namespace base
