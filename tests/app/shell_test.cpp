// The shell contract as the fake keeps it: cancellable timers, the credential store's blocking and
// main-loop forms, and workers that exit with a cancelled context.
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

// Three timers are set: two due after 5s and one after 10s. Only "late" may run, so cancelling
// before the due time and cancelling after the clock has made a timer due must both stop it.
TEST(Timer, ACancelledTimerNeverFires) {
  FakeShell shell;
  std::vector<std::string> ran;
  const app::Timer early = shell.postAfter(5s, [&] { ran.push_back("early"); });
  const app::Timer kept = shell.postAfter(5s, [&] { ran.push_back("kept"); });
  const app::Timer late = shell.postAfter(10s, [&] { ran.push_back("late"); });
  EXPECT_TRUE(early.pending());
  early.cancel();
  EXPECT_FALSE(early.pending());
  // Advancing makes "kept" due but does not run it: at the end, ran holds only "late", and nothing
  // was drained between this call and the cancel below.
  shell.advance(5s);
  // Due and queued already: cancelling still stops it, as long as the main loop has not run it.
  const app::Timer copy = kept;
  // The cancel goes through a copy, yet "kept" never runs, so every copy of a Timer controls the
  // same scheduled task.
  copy.cancel();
  shell.advance(5s);
  shell.drain();
  EXPECT_EQ(ran, std::vector<std::string>{"late"});
  // A timer that has run reports itself as no longer pending.
  EXPECT_FALSE(late.pending());
  late.cancel();  // after running: nothing to do
  EXPECT_EQ(ran, std::vector<std::string>{"late"});
}

TEST(Timer, CancelledFromAnotherThreadBeforeItIsDue) {
  FakeShell shell;
  bool ran = false;
  const app::Timer timer = shell.postAfter(180s, [&] { ran = true; });
  // The thread captures the timer by copy and is joined before the clock moves, so the cancel from
  // another thread finishes before the timer is due.
  std::thread([timer] { timer.cancel(); }).join();
  shell.advance(180s);
  shell.drain();
  EXPECT_FALSE(ran);
}

TEST(Secrets, BlockingCallsFailOnTheMainLoopAndWorkOnWorkers) {
  FakeShell shell;
  shell.secrets["account:a"] = "pw";
  // onMain starts out holding a value, so the has_value check below shows that secretGet stored an
  // error and did not leave the variable untouched.
  base::Result<std::optional<std::string>> onMain = std::optional<std::string>("untouched");
  // The call runs inside a posted task, which puts it on the main loop; it gets a fresh background
  // context.
  shell.post([&] { onMain = shell.secretGet(base::Context(), "account:a"); });
  shell.drain();
  ASSERT_FALSE(onMain.has_value());
  EXPECT_EQ(onMain.error().message(), "shell: credential store read: a blocking call on the main loop");

  base::Result<std::optional<std::string>> onWorker = std::optional<std::string>();
  // A spawned task runs as a worker and passes its own context through to the blocking call.
  shell.spawn([&](const base::Context& ctx) { onWorker = shell.secretGet(ctx, "account:a"); });
  shell.runWorkers();
  ASSERT_TRUE(onWorker.has_value());
  EXPECT_EQ(*onWorker, std::optional<std::string>("pw"));
}

TEST(Secrets, MainLoopFormsAnswerOnTheMainLoop) {
  FakeShell shell;
  std::vector<std::string> events;
  shell.post([&] {
    // All four requests are made in one main-loop task before "asked" is recorded, so any answer
    // given at once would appear ahead of "asked".
    shell.secretSetThen("account:a", "pw", [&](base::Error err) { events.push_back("set " + err.message()); });
    shell.secretGetThen("account:a", [&](app::Shell::SecretValue value) {
      events.push_back(value && *value ? "got " + **value : "got nothing");
    });
    shell.secretDeleteThen("account:a", [&](base::Error err) { events.push_back("deleted " + err.message()); });
    shell.secretGetThen("account:a", [&](app::Shell::SecretValue value) {
      events.push_back(value && !*value ? "gone" : "still there");
    });
    events.push_back("asked");
  });
  shell.drain();
  // Nothing answered on the main loop yet: the store is reached by workers.
  EXPECT_EQ(events, std::vector<std::string>{"asked"});
  // Each of the four main-loop calls queues exactly one worker task.
  EXPECT_EQ(shell.pendingWorkers(), 4u);
  shell.runWorkers();
  // Running the workers is not enough: the answers wait for the main loop and show up only after
  // the next drain.
  EXPECT_EQ(events, std::vector<std::string>{"asked"});
  shell.drain();
  // Answers come back in request order, so the get after the delete finds nothing, and an empty
  // error message stands for success.
  EXPECT_EQ(events, (std::vector<std::string>{"asked", "set ", "got pw", "deleted ", "gone"}));
}

TEST(Workers, ExitCancelsTheContextAndDropsTasksNotRun) {
  FakeShell shell;
  std::vector<std::string> ran;
  // The first task runs before shutdown, so its context is not yet done.
  shell.spawn([&](const base::Context& ctx) { ran.push_back(ctx.done() ? "cancelled" : "running"); });
  shell.spawn([&](const base::Context&) { ran.push_back("second"); });
  EXPECT_TRUE(shell.runNextWorker());
  // Shutdown cancels the worker context while "second" is still queued.
  shell.shutdown();
  EXPECT_TRUE(shell.workerContext().done());
  // No task is left to run, so the queued "second" was dropped rather than kept.
  EXPECT_FALSE(shell.runNextWorker());
  shell.spawn([&](const base::Context&) { ran.push_back("after exit"); });
  // A task spawned after exit is never run, and runWorkers reports that zero tasks ran.
  EXPECT_EQ(shell.runWorkers(), 0);
  EXPECT_EQ(ran, std::vector<std::string>{"running"});
}

}  // namespace
