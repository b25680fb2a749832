// Turn-taking on the connection: first come, first served, and a waiter that gives up leaves the queue.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "store/database.h"
#include "store/turn_gate.h"

namespace {

using store::TurnGate;

const base::Error& closedError() {
  static const base::Error& e = base::newSentinel("closed");
  return e;
}

void waitForWaiters(const TurnGate& gate, std::size_t n) {
  while (gate.waiting() < n) std::this_thread::yield();
}

// A caller that releases the turn and asks for it again at once (a removal working in steps) goes behind
// the callers that were already waiting.
TEST(TurnGate, TheTurnGoesToWhoeverHasWaitedLongest) {
  auto gate = std::make_shared<TurnGate>();
  const base::Context ctx;
  ASSERT_FALSE(gate->acquire(ctx, closedError()));
  std::mutex m;
  std::vector<std::string> order;
  auto record = [&](std::string who) {
    std::lock_guard lock(m);
    order.push_back(std::move(who));
  };
  std::thread first([&] {
    ASSERT_FALSE(gate->acquire(ctx, closedError()));
    record("first");
    gate->release();
  });
  waitForWaiters(*gate, 1);
  std::thread second([&] {
    ASSERT_FALSE(gate->acquire(ctx, closedError()));
    record("second");
    gate->release();
  });
  waitForWaiters(*gate, 2);
  gate->release();
  ASSERT_FALSE(gate->acquire(ctx, closedError()));
  record("again");
  gate->release();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "again"}));
}

TEST(TurnGate, AWaiterThatGivesUpDoesNotHoldUpThoseBehindIt) {
  auto gate = std::make_shared<TurnGate>();
  const base::Context ctx;
  ASSERT_FALSE(gate->acquire(ctx, closedError()));
  const base::Context impatient = ctx.withCancel();
  base::Error gaveUp;
  std::thread first([&] { gaveUp = gate->acquire(impatient, closedError()); });
  waitForWaiters(*gate, 1);
  bool secondGotIt = false;
  std::thread second([&] {
    secondGotIt = !gate->acquire(ctx, closedError());
    if (secondGotIt) gate->release();
  });
  waitForWaiters(*gate, 2);
  impatient.cancel();
  first.join();
  EXPECT_TRUE(base::is(gaveUp, base::ErrCanceled())) << gaveUp.message();
  EXPECT_EQ(gate->waiting(), 1u);
  gate->release();
  second.join();
  EXPECT_TRUE(secondGotIt);

  // Closing sends every waiter away with the closed error; later callers get it at once.
  ASSERT_FALSE(gate->acquire(ctx, closedError()));
  base::Error closedWhileWaiting;
  std::thread waiter([&] { closedWhileWaiting = gate->acquire(ctx, closedError()); });
  waitForWaiters(*gate, 1);
  gate->close();
  waiter.join();
  EXPECT_TRUE(base::is(closedWhileWaiting, closedError()));
  gate->release();
  EXPECT_TRUE(base::is(gate->acquire(ctx, closedError()), closedError()));
}

}  // namespace
