// One instance per data directory: a second start is refused and wakes the first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "ui/single_instance.h"

namespace {

TEST(SingleInstance, SecondStartIsRefusedAndWakesTheFirst) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ui::SingleInstance first(dir.path());
  ASSERT_TRUE(first.acquire());
  int wakeups = 0;
  first.onSecondInstance([&wakeups] { ++wakeups; });

  ui::SingleInstance second(dir.path());
  EXPECT_FALSE(second.acquire());

  const QDeadlineTimer deadline(5000);
  while (wakeups == 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(wakeups, 1);

  // Another data directory is another instance.
  QTemporaryDir other;
  ui::SingleInstance elsewhere(other.path());
  EXPECT_TRUE(elsewhere.acquire());
  EXPECT_NE(elsewhere.serverName(), first.serverName());
}

}  // namespace
