// The worker pool: blocked tasks leave room for new ones, the cap holds, and exit cancels and joins.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/worker_pool.h"
#include "base/completion.h"

namespace {

using namespace std::chrono_literals;

// Generous bound for waits that succeed at once on working code; failing code hits it.
base::Context patience() { return base::Context().withTimeout(30s); }

// Counts tasks that have started and lets a test wait for a number of them.
class Started {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  [[nodiscard]] bool waitFor(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return count_ >= n; });
  }
  [[nodiscard]] int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(WorkerPool, BlockedWorkersDoNotStarveANewOne) {
  app::WorkerPool pool(16);
  auto release = std::make_shared<base::Completion>();
  Started started;
  for (int i = 0; i < 8; ++i) {
    pool.spawn([release, &started](const base::Context& ctx) {
      started.arrive();
      (void)release->wait(ctx);
    });
  }
  ASSERT_TRUE(started.waitFor(8));
  auto done = std::make_shared<base::Completion>();
  pool.spawn([done](const base::Context&) { done->set(); });
  EXPECT_TRUE(done->wait(patience()));
  release->set();
  EXPECT_TRUE(pool.shutdown(30s));
}

TEST(WorkerPool, TheCapHoldsAndQueuedTasksRunWhenAThreadFrees) {
  app::WorkerPool pool(3);
  auto release = std::make_shared<base::Completion>();
  Started started;
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&, release](const base::Context& ctx) {
      started.arrive();
      (void)release->wait(ctx);
      ++finished;
    });
  }
  ASSERT_TRUE(started.waitFor(3));
  // Three threads, all blocked: the other two tasks wait in the queue.
  EXPECT_EQ(pool.threadCount(), 3u);
  EXPECT_EQ(started.count(), 3);
  release->set();
  ASSERT_TRUE(started.waitFor(5));
  EXPECT_TRUE(pool.shutdown(30s));
  EXPECT_EQ(finished.load(), 5);
}

TEST(WorkerPool, ExitCancelsRunningTasksDropsQueuedOnesAndJoins) {
  auto pool = std::make_unique<app::WorkerPool>(2);
  Started started;
  std::mutex mutex;
  std::vector<base::Error> seen;
  for (int i = 0; i < 2; ++i) {
    pool->spawn([&](const base::Context& ctx) {
      started.arrive();
      // Nothing sets this: only the end of the context lets the task go.
      auto never = std::make_shared<base::Completion>();
      (void)never->wait(ctx);
      std::lock_guard lock(mutex);
      seen.push_back(ctx.err());
    });
  }
  std::atomic<bool> queuedRan{false};
  pool->spawn([&](const base::Context&) { queuedRan = true; });
  ASSERT_TRUE(started.waitFor(2));

  EXPECT_TRUE(pool->shutdown(30s));
  // Joined: both tasks have returned, each because its context was cancelled.
  ASSERT_EQ(seen.size(), 2u);
  for (const base::Error& err : seen) EXPECT_TRUE(base::is(err, base::ErrCanceled())) << err.message();
  EXPECT_FALSE(queuedRan.load());
  EXPECT_EQ(pool->threadCount(), 0u);
  EXPECT_FALSE(pool->spawn([&](const base::Context&) { queuedRan = true; }));
  pool.reset();
  EXPECT_FALSE(queuedRan.load());
}

TEST(WorkerPool, ATaskIgnoringItsContextOutlastsTheBoundAndIsJoinedByTheDestructor) {
  auto release = std::make_shared<base::Completion>();
  std::atomic<bool> returned{false};
  Started started;
  {
    app::WorkerPool pool(1);
    pool.spawn([&, release](const base::Context&) {
      started.arrive();
      (void)release->wait(base::Context());  // deaf to the pool's cancellation
      returned = true;
    });
    ASSERT_TRUE(started.waitFor(1));
    EXPECT_FALSE(pool.shutdown(10ms));
    EXPECT_FALSE(returned.load());
    release->set();
  }
  EXPECT_TRUE(returned.load());
}

}  // namespace
