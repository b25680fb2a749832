// The worker pool: on-demand threads, a FIFO queue beyond the cap, cancellation and joins at exit.
#include "app/worker_pool.h"

namespace app {

WorkerPool::WorkerPool(std::size_t maxThreads)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), context_(base::Context().withCancel()) {}

WorkerPool::~WorkerPool() {
  (void)stop();
  joinAll();
}

bool WorkerPool::spawn(Task task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return false;  // the task and its captures go here, outside the lock
  }
  queue_.push_back(std::move(task));
  // Each idle thread takes one queued task; start a thread only for tasks no idle thread will take.
  if (queue_.size() > idle_ && threads_.size() < maxThreads_) {
    ++live_;
    threads_.emplace_back([this] { run(); });
  } else {
    wake_.notify_one();
  }
  return true;
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) break;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task(context_);
    task = nullptr;
    lock.lock();
  }
  --live_;
  ended_.notify_all();
}

std::deque<Task> WorkerPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  context_.cancel();
  wake_.notify_all();
  return dropped;
}

bool WorkerPool::shutdown(std::chrono::milliseconds bound) {
  (void)stop();
  {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, bound, [this] { return live_ == 0; })) return false;
  }
  joinAll();
  return true;
}

void WorkerPool::joinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

std::size_t WorkerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace app
