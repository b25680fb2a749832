// Contexts: deadlines, cancellation through the tree, and cancel callbacks.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
