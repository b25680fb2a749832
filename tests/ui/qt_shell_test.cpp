// The Qt shell's main loop and workers: blocked workers leave room for new ones, a cancelled timer never
// fires, and the shell's end cancels and joins its workers.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <mutex>

#include "base/completion.h"
#include "ui/qt_shell.h"
#include "ui_wait.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::runLoopUntil;

TEST(QtShellWorkers, BlockedWorkersDoNotStarveANewOne) {
  ui::QtShell shell;
  auto release = std::make_shared<base::Completion>();
  std::atomic<int> started{0};
  // More long tasks than cores (a sync, the ticker, a search...): a body load must still start.
  for (int i = 0; i < 6; ++i) {
    shell.spawn([release, &started](const base::Context& ctx) {
      ++started;
      (void)release->wait(ctx);
    });
  }
  auto ran = std::make_shared<base::Completion>();
  shell.spawn([ran](const base::Context&) { ran->set(); });
  EXPECT_TRUE(ran->wait(base::Context().withTimeout(30s)));
  // The new task may finish before the last blocked one has begun; all six still start.
  EXPECT_TRUE(runLoopUntil([&] { return started.load() == 6; }));
  release->set();
}

TEST(QtShellWorkers, ACancelledTimerNeverFires) {
  ui::QtShell shell;
  bool cancelledRan = false, keptRan = false, laterRan = false;
  const app::Timer cancelled = shell.postAfter(10ms, [&] { cancelledRan = true; });
  cancelled.cancel();
  const app::Timer kept = shell.postAfter(10ms, [&] { keptRan = true; });
  // Asked for from a worker, cancelled on the main loop well before it is due.
  app::Timer fromWorker;
  std::atomic<bool> asked{false};
  shell.spawn([&](const base::Context&) {
    fromWorker = shell.postAfter(200ms, [&] { laterRan = true; });
    asked = true;
  });
  ASSERT_TRUE(runLoopUntil([&] { return asked.load(); }));
  fromWorker.cancel();
  const app::Timer marker = shell.postAfter(400ms, [] {});
  ASSERT_TRUE(runLoopUntil([&] { return !marker.pending(); }));
  EXPECT_TRUE(keptRan);
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(laterRan);
}

TEST(QtShellWorkers, TheEndCancelsAndJoinsEveryWorker) {
  auto shell = std::make_unique<ui::QtShell>();
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<base::Error> ends;
  for (int i = 0; i < 3; ++i) {
    shell->spawn([&](const base::Context& ctx) {
      ++started;
      auto never = std::make_shared<base::Completion>();
      (void)never->wait(ctx);
      std::lock_guard lock(mutex);
      ends.push_back(ctx.err());
    });
  }
  ASSERT_TRUE(runLoopUntil([&] { return started.load() == 3; }));
  shell.reset();
  // Destroyed only after every worker returned, each because its context was cancelled.
  ASSERT_EQ(ends.size(), 3u);
  for (const base::Error& err : ends) EXPECT_TRUE(base::is(err, base::ErrCanceled())) << err.message();
}

}  // namespace
