// Contexts: deadlines, cancellation through the tree, and cancel callbacks.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/context.h"

namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  const base::Context ctx;
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.deadline().has_value());
  EXPECT_FALSE(ctx.remaining().has_value());
}

TEST(Context, DeadlineExceeded) {
  const base::Context ctx = base::Context().withDeadline(base::Clock::now() - 1ms);
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(base::is(ctx.err(), base::ErrDeadlineExceeded()));
  EXPECT_EQ(ctx.err().message(), "context deadline exceeded");
  EXPECT_EQ(ctx.remaining(), base::Clock::duration::zero());
}

TEST(Context, ChildTakesEarlierDeadline) {
  const base::Context parent = base::Context().withTimeout(1s);
  const base::Context later = parent.withTimeout(1h);
  const base::Context sooner = parent.withTimeout(10ms);
  EXPECT_EQ(later.deadline(), parent.deadline());
  EXPECT_LT(*sooner.deadline(), *parent.deadline());
}

TEST(Context, CancelReachesChildrenNotParents) {
  const base::Context root;
  const base::Context parent = root.withCancel();
  const base::Context child = parent.withTimeout(1h);
  const base::Context sibling = root.withCancel();
  parent.cancel();
  EXPECT_TRUE(base::is(child.err(), base::ErrCanceled()));
  EXPECT_EQ(child.err().message(), "context canceled");
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());
  // Deriving from an ended context gives an ended context.
  EXPECT_TRUE(parent.withCancel().done());
}

TEST(Context, CancelCallbacks) {
  const base::Context parent = base::Context().withCancel();
  const base::Context child = parent.withCancel();
  std::atomic<int> fired{0};
  auto kept = child.onCancel([&] { ++fired; });
  {
    auto dropped = child.onCancel([&] { fired += 100; });
  }
  std::thread canceller([&] { parent.cancel(); });
  canceller.join();
  EXPECT_EQ(fired.load(), 1);
  // Registering on an ended context runs the callback at once.
  auto late = child.onCancel([&] { ++fired; });
  EXPECT_EQ(fired.load(), 2);
}

// The scheduler state letter of one of our threads ('R' running, 'S' sleeping, ...).
char taskState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "tid (name) S ..."; the name may hold spaces and parentheses, the last ")" ends it.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST(Context, UnsubscribingWaitsForItsRunningCallback) {
  const base::Context ctx = base::Context().withCancel();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> unsubscribed{false};
  std::optional<bool> unsubscribedWhileRunning;
  auto subscription = std::make_unique<base::Context::Subscription>(ctx.onCancel([&] {
    entered.set_value();
    released.wait();
    unsubscribedWhileRunning = unsubscribed.load();
  }));

  std::thread canceller([&] { ctx.cancel(); });
  entered.get_future().wait();  // the callback runs and is held

  std::atomic<pid_t> dropperTid{0};
  std::thread dropper([&] {
    dropperTid = static_cast<pid_t>(::syscall(SYS_gettid));
    subscription.reset();  // the owner lets go while its callback still runs
    unsubscribed = true;
  });
  // Release the callback once the dropper has either returned or gone to sleep inside the destructor.
  while (dropperTid.load() == 0) std::this_thread::yield();
  while (!unsubscribed.load() && taskState(dropperTid.load()) != 'S') std::this_thread::yield();
  release.set_value();
  dropper.join();
  canceller.join();

  ASSERT_TRUE(unsubscribedWhileRunning.has_value());
  EXPECT_FALSE(*unsubscribedWhileRunning) << "the handle was gone while its callback still ran";
  EXPECT_TRUE(unsubscribed.load());
}

TEST(Context, CallbacksMayDropHandlesWithoutDeadlock) {
  const base::Context ctx = base::Context().withCancel();
  std::vector<std::string> ran;
  base::Context::Subscription own;
  base::Context::Subscription other;
  // Callbacks run in registration order: the first drops its own handle and the one of a callback
  // that has not run yet, which then never runs.
  own = ctx.onCancel([&] {
    ran.push_back("own");
    own.reset();
    other.reset();
  });
  other = ctx.onCancel([&] { ran.push_back("other"); });
  std::thread canceller([&] { ctx.cancel(); });
  canceller.join();
  EXPECT_EQ(ran, std::vector<std::string>{"own"});

  // On the cancelling thread itself: a handle dropped inside a callback of a parent's cancel.
  const base::Context parent = base::Context().withCancel();
  const base::Context child = parent.withCancel();
  int childRuns = 0;
  std::unique_ptr<base::Context::Subscription> childSub;
  childSub = std::make_unique<base::Context::Subscription>(child.onCancel([&] {
    ++childRuns;
    childSub.reset();
  }));
  parent.cancel();
  EXPECT_EQ(childRuns, 1);
  EXPECT_EQ(childSub, nullptr);
}

TEST(Context, MovingIntoAHandleUnsubscribesItsOldCallback) {
  const base::Context ctx = base::Context().withCancel();
  int first = 0, second = 0;
  auto sub = ctx.onCancel([&] { ++first; });
  sub = ctx.onCancel([&] { ++second; });
  ctx.cancel();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
