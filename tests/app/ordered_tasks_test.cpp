// Tasks kept in order per key on real threads: one key's tasks never overlap and run as handed in, while
// another key's tasks run beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include "app/ordered_tasks.h"

namespace {

using namespace std::chrono_literals;

// Every spawned task gets a thread of its own; the threads are joined at the end.
class Threads {
 public:
  // Joining here means no std::thread is destroyed while joinable, which would call
  // std::terminate.
  ~Threads() { join(); }
  app::OrderedTasks::Spawn spawn() {
    // Each task is moved into a thread of its own with a default Context. The lock keeps threads_
    // consistent when spawns and join run on different threads.
    return [this](app::Task task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back([task = std::move(task)] { task(base::Context()); });
    };
  }
  void join() {
    // Threads are taken one at a time under the lock and joined outside it, so a running task can
    // still spawn. The loop only ends on an empty vector, which catches threads added during the
    // join.
    for (;;) {
      std::thread t;
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) return;
        t = std::move(threads_.back());
        threads_.pop_back();
      }
      t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

TEST(OrderedTasks, OneKeysTasksRunOneAtATimeInTheOrderHandedIn) {
  Threads threads;
  auto tasks = app::OrderedTasks::create(threads.spawn());
  std::mutex mutex;
  std::map<std::string, std::vector<int>> ran;
  // Both keys are inserted before any task starts, so later lookups from worker threads never
  // modify the map.
  std::map<std::string, std::atomic<int>> running;
  running["a"] = 0;
  running["b"] = 0;
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 300; ++i) {
    // Every third index goes to "b", giving 100 tasks for "b" and 200 for "a".
    const std::string key = i % 3 == 0 ? "b" : "a";
    tasks->run(key, [&, key, i](const base::Context&) {
      // A non-zero value before the increment means another task of the same key was still
      // running.
      if (running[key].fetch_add(1) != 0) overlapped = true;
      for (int k = 0; k < 20; ++k) std::this_thread::yield();  // room for another runner to step in
      {
        std::lock_guard lock(mutex);
        ran[key].push_back(i);
      }
      running[key].fetch_sub(1);
    });
  }
  threads.join();
  EXPECT_FALSE(overlapped);
  for (const auto& [key, order] : ran) {
    // An ascending order per key shows that the tasks ran in the order they were handed in.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << key;
  }
  EXPECT_EQ(ran["a"].size() + ran["b"].size(), 300u);
}

TEST(OrderedTasks, AnotherKeyDoesNotWaitBehindABusyOne) {
  Threads threads;
  auto tasks = app::OrderedTasks::create(threads.spawn());
  std::promise<void> bRan;
  std::future<void> bDone = bRan.get_future();
  std::atomic<bool> aSawB{false};
  // Task "a" waits up to 10 seconds for "b". If "b" were queued behind "a", the wait would time
  // out and aSawB would stay false.
  tasks->run("a", [&](const base::Context&) { aSawB = bDone.wait_for(10s) == std::future_status::ready; });
  tasks->run("b", [&](const base::Context&) { bRan.set_value(); });
  threads.join();
  EXPECT_TRUE(aSawB) << "b waited for a";
}

TEST(OrderedTasks, AKeyIsDrainedByOneWorkerAndStartsAgainWhenEmpty) {
  std::vector<app::Task> spawned;
  // This spawn only records workers, so the test decides when each one runs, on its own thread.
  auto tasks = app::OrderedTasks::create([&](app::Task task) { spawned.push_back(std::move(task)); });
  std::vector<int> ran;
  for (int i = 0; i < 3; ++i) tasks->run("a", [&, i](const base::Context&) { ran.push_back(i); });
  // Three tasks for one key must share a single worker, which runs everything queued when it is
  // called.
  ASSERT_EQ(spawned.size(), 1u) << "one worker per key while it has work";
  spawned[0](base::Context());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  tasks->run("a", [&](const base::Context&) { ran.push_back(3); });
  // Once drained, the key has no worker left, so the next task spawns a second one.
  ASSERT_EQ(spawned.size(), 2u) << "an emptied key needs a new worker";
  spawned[1](base::Context());
  EXPECT_EQ(ran.back(), 3);
}

}  // namespace
