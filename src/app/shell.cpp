// The shell's shared pieces: cancellable delayed steps and the main-loop forms of the credential store.
#include "app/shell.h"

#include <mutex>

namespace app {

// Shared by a Timer, its copies and the scheduled step; the mutex makes running and cancelling
// exclusive, so the step runs at most once.
struct Timer::State {
  std::mutex mutex;
  Step step;  // empty once run or cancelled
};

std::pair<Timer, Step> Timer::arm(Step step) {
  auto state = std::make_shared<State>();
  state->step = std::move(step);
  Step fire = [state] {
    Step due;
    {
      std::lock_guard lock(state->mutex);
      // Taken under the lock, run outside it, so a step that cancels its own timer cannot
      // deadlock.
      due = std::move(state->step);
      // A moved-from std::function is not guaranteed empty, so it is cleared for pending() to
      // report false.
      state->step = nullptr;
    }
    if (due) due();
  };
  return {Timer(std::move(state)), std::move(fire)};
}

void Timer::cancel() const {
  // A default Timer has no state: cancelling it does nothing.
  if (!state_) return;
  Step dropped;  // its captures go outside the lock
  std::lock_guard lock(state_->mutex);
  dropped = std::move(state_->step);
  state_->step = nullptr;
}

bool Timer::pending() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return static_cast<bool>(state_->step);
}

void Shell::secretGetThen(std::string key, std::function<void(SecretValue)> done) {
  spawn([this, key = std::move(key), done = std::move(done)](const base::Context& ctx) mutable {
    // secretGet runs on the worker when the posted step is built; only its result crosses to the
    // main loop, where done runs.
    post([done = std::move(done), value = secretGet(ctx, key)]() mutable { done(std::move(value)); });
  });
}

void Shell::secretSetThen(std::string key, std::string value, std::function<void(base::Error)> done) {
  spawn([this, key = std::move(key), value = std::move(value), done = std::move(done)](const base::Context& ctx) mutable {
    post([done = std::move(done), err = secretSet(ctx, key, value)]() mutable { done(std::move(err)); });
  });
}

void Shell::secretDeleteThen(std::string key, std::function<void(base::Error)> done) {
  spawn([this, key = std::move(key), done = std::move(done)](const base::Context& ctx) mutable {
    post([done = std::move(done), err = secretDelete(ctx, key)]() mutable { done(std::move(err)); });
  });
}

}  // namespace app
