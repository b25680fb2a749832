// A one-shot "done" signal that another thread waits for until a context ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace base {

// Shared between a worker (which calls set once it is finished) and a waiter. Hold it in a shared_ptr:
// the waiter may stop waiting and leave while the worker still runs.
class Completion final {
 public:
  void set();
  [[nodiscard]] bool isSet();
  // Waits until set or until the context ends (deadline or cancellation); true when set.
  [[nodiscard]] bool wait(const Context& ctx);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace base
