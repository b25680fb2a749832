// Completion: a flag and a condition variable, woken also by the context's cancellation.
#include "base/completion.h"

namespace base {

void Completion::set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

bool Completion::isSet() {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Completion::wait(const Context& ctx) {
  // Cancellation has no deadline to wait for, so it wakes us through a callback.
  auto wake = ctx.onCancel([this] {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  while (!set_ && !ctx.done()) {
    if (auto deadline = ctx.deadline()) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  return set_;
}

}  // namespace base
