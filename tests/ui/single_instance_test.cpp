// One instance per data directory: a second start is refused and wakes the first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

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

unsigned modeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The data directory holds the mail cache and the account list: only its owner may enter it, whoever
// creates it first, and one left open by an older build is closed.
TEST(SingleInstance, TheDataDirectoryIsTheOwnersAlone) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString dataDir = base.filePath(QStringLiteral("share/Ostra Mail"));
  ui::SingleInstance instance(dataDir);
  ASSERT_TRUE(instance.acquire());
  EXPECT_EQ(modeOf(dataDir), 0700u);

  const QString older = base.filePath(QStringLiteral("older"));
  ASSERT_TRUE(QDir().mkpath(older));
  ASSERT_EQ(::chmod(QFile::encodeName(older).constData(), 0755), 0);
  EXPECT_TRUE(ui::makePrivateDir(older));
  EXPECT_EQ(modeOf(older), 0700u);
}

}  // namespace
