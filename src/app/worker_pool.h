// Threads for worker tasks that block on I/O: grown on demand up to a cap, a queue beyond it, and an exit
// that cancels the tasks' context and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell.h"
#include "base/context.h"

namespace app {

class WorkerPool final {
 public:
  // maxThreads bounds the threads, not the tasks: tasks beyond it wait in order for a free thread. The
  // tasks block on the network and the cache, so the cap is about what a desktop tolerates, not cores.
  explicit WorkerPool(std::size_t maxThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Shuts down and joins without a bound: call shutdown with one first.
  ~WorkerPool();

  // Runs task on a free thread, a new one while fewer than maxThreads exist, or queues it. After
  // shutdown has begun the task is dropped unrun and false is returned.
  bool spawn(Task task);

  // Cancels the tasks' context, drops the tasks not started yet and waits up to `bound` for the running
  // ones. True when every thread has ended and been joined; false leaves the stragglers to the destructor.
  [[nodiscard]] bool shutdown(std::chrono::milliseconds bound);

  // The context every task receives.
  [[nodiscard]] const base::Context& context() const { return context_; }
  [[nodiscard]] std::size_t threadCount() const;

 private:
  void run();
  // Stops intake and cancels; returns the tasks that will never run.
  std::deque<Task> stop();
  void joinAll();

  const std::size_t maxThreads_;
  const base::Context context_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a task is queued, or the pool stops
  std::condition_variable ended_;  // a thread left its loop
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting for a task
  std::size_t live_ = 0;  // threads still inside run()
  bool stopping_ = false;
};

}  // namespace app
