// The credential store through the Qt shell: the main loop never waits for it nor runs other steps in the
// middle of a call, and values go in and out of a real keyring on workers and with main-loop answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUuid>

#include "base/completion.h"
#include "ui/qt_shell.h"
#include "ui_wait.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::runLoopUntil;

// A key of this run only, so runs never see each other's entries.
std::string freshKey() { return "test:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

TEST(CredentialStore, AStepPostedBeforeACallDoesNotRunDuringIt) {
  ui::QtShell shell;
  std::vector<std::string> order;
  shell.post([&] { order.emplace_back("posted step"); });

  // A blocking call on the main loop is refused at once, without waiting or running the loop.
  auto blocked = shell.secretGet(base::Context(), freshKey());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "shell: credential store read: a blocking call on the main loop");
  EXPECT_FALSE(shell.secretSet(base::Context(), freshKey(), "value").ok());
  EXPECT_FALSE(shell.secretDelete(base::Context(), freshKey()).ok());

  // The main-loop form returns at once; its answer comes later as a step of its own.
  bool answered = false;
  shell.secretGetThen(freshKey(), [&](app::Shell::SecretValue) {
    order.emplace_back("answer");
    answered = true;
  });
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(runLoopUntil([&] { return !order.empty(); }));
  EXPECT_EQ(order.front(), "posted step");
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;  // without a bus no answer is promised
  ASSERT_TRUE(runLoopUntil([&] { return answered; }));
  EXPECT_EQ(order, (std::vector<std::string>{"posted step", "answer"}));
}

TEST(CredentialStore, RoundTripThroughTheKeyring) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    GTEST_SKIP() << "no D-Bus session bus: run under dbus-run-session with gnome-keyring-daemon (test.sh does)";
  }
  ui::QtShell shell;
  const std::string key = freshKey();
  // Bytes that are not text survive as they are.
  const std::string value = std::string("pw-\xe5\xaf\x86\xe7\xa0\x81-", 10) + std::string("\0\x01\xff", 3);

  // On a worker: blocking calls, each bounded by the worker's own time limit.
  struct Seen {
    base::Error set, del;
    base::Result<std::optional<std::string>> got = std::optional<std::string>(), gone = std::optional<std::string>();
  };
  auto seen = std::make_shared<Seen>();
  auto done = std::make_shared<base::Completion>();
  shell.spawn([&shell, key, value, seen, done](const base::Context& worker) {
    const base::Context ctx = worker.withTimeout(20s);
    seen->set = shell.secretSet(ctx, key, value);
    seen->got = shell.secretGet(ctx, key);
    seen->del = shell.secretDelete(ctx, key);
    seen->gone = shell.secretGet(ctx, key);
    done->set();
  });
  ASSERT_TRUE(done->wait(base::Context().withTimeout(60s)));
  ASSERT_TRUE(seen->set.ok()) << seen->set.message();
  ASSERT_TRUE(seen->got.has_value()) << seen->got.error().message();
  EXPECT_TRUE(*seen->got == std::optional<std::string>(value));  // compared, never printed
  EXPECT_TRUE(seen->del.ok()) << seen->del.message();
  ASSERT_TRUE(seen->gone.has_value()) << seen->gone.error().message();
  EXPECT_FALSE(seen->gone->has_value());

  // From the main loop: answers arrive as steps, in the order asked.
  std::vector<std::string> events;
  shell.secretSetThen(key, "second", [&](base::Error err) { events.push_back("set " + err.message()); });
  runLoopUntil([&] { return events.size() == 1; });
  shell.secretGetThen(key, [&](app::Shell::SecretValue v) { events.push_back(v && *v && **v == "second" ? "got" : "wrong"); });
  runLoopUntil([&] { return events.size() == 2; });
  shell.secretDeleteThen(key, [&](base::Error err) { events.push_back("deleted " + err.message()); });
  ASSERT_TRUE(runLoopUntil([&] { return events.size() == 3; }));
  EXPECT_EQ(events, (std::vector<std::string>{"set ", "got", "deleted "}));
}

}  // namespace
