// The connection's turn-taking: a first-come queue of waiters, each bounded by its own context.
#include "store/turn_gate.h"

#include <algorithm>

namespace store {

base::Error TurnGate::acquire(const base::Context& ctx, const base::Error& closedError) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return closedError;
    if (auto err = ctx.err()) return err;
    if (!busy_ && queue_.empty()) {
      busy_ = true;
      return {};
    }
    ticket = nextTicket_++;
    queue_.push_back(ticket);
  }
  // Subscribed outside the lock: the callback runs at once when the context is already cancelled.
  const auto self = shared_from_this();
  const auto wake = ctx.onCancel([self] {
    std::lock_guard lock(self->mutex_);
    self->changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  for (;;) {
    base::Error err = closed_ ? closedError : ctx.err();
    if (err) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
      changed_.notify_all();  // the next in line may be free to go now
      return err;
    }
    if (!busy_ && queue_.front() == ticket) {
      queue_.pop_front();
      busy_ = true;
      return {};
    }
    if (const auto deadline = ctx.deadline()) {
      changed_.wait_until(lock, *deadline);
    } else {
      changed_.wait(lock);
    }
  }
}

void TurnGate::release() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

void TurnGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

std::size_t TurnGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace store
