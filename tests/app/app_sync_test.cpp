// Sync orchestration on the deterministic shell with a real store, without a mail server: the demo sync,
// missing secrets, local-only folders, the periodic sync, queued sync requests and which job owns `syncing`.
// Every account here points at a closed port, so a worker that runs fails at once with a refused connection.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

// The ID also serves as the username and as the local part of the address, so accounts "a" and "b"
// differ only by their ID.
app::Account unreachable(const std::string& id) {
  app::Account a;
  a.ID = id;
  a.Email = id + "@example.com";
  a.Username = id;
  a.IMAP.Host = "127.0.0.1";
  a.IMAP.Port = 1;
  a.IMAP.TLS = "none";
  return a;
}

mail::MessageSummary summary(std::uint32_t uid) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = "m" + std::to_string(uid) + "@example.com";
  s.Subject = "subject " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + uid);
  return s;
}

// An empty special marks a listed folder with no special-use role.
mail::Folder listed(std::string name, std::string special = "") {
  mail::Folder f;
  f.Name = std::move(name);
  f.SpecialUse = std::move(special);
  return f;
}

// One real account "a" with a password, active, with an open cache and a main window.
class AppSyncTest : public ::testing::Test {
 protected:
  // SetUp clears the setup state, because sync and the periodic ticker both refuse to run while
  // setup shows. It also gives account "a" a secret, opens a real store in a scratch directory and
  // creates a main window. If the store fails to open, the ASSERT ends SetUp and the test stops
  // there.
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app_->accounts = {unreachable("a")};
    app_->activeAccount = "a";
    app_->secrets["a"] = "pw";
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  }

  // Converts a server listing into app folders and writes them to the cache under account "a". A
  // returned error fails the test.
  void cacheFolders(const std::vector<mail::Folder>& listing) {
    std::vector<app::Folder> folders;
    for (const mail::Folder& f : listing) folders.push_back(app::fromMailFolder(f));
    ASSERT_FALSE(app::cacheFolders(ctx_, app_->store.get(), "a", folders));
  }
  // Caches UIDs first through first+count-1. For example, (1, 3) caches UIDs 1, 2 and 3.
  void cacheRows(const std::string& folderID, std::uint32_t first, std::uint32_t count) {
    std::vector<mail::MessageSummary> list;
    for (std::uint32_t uid = first; uid < first + count; ++uid) list.push_back(summary(uid));
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), "a", folderID, list));
  }
  // The folder is set before onFolderChanged runs, because the handler reads app_->folder to
  // decide what to load.
  void selectFolder(const std::string& id) {
    app_->folder = id;
    app_->onFolderChanged();
  }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

TEST_F(AppSyncTest, DemoSyncShowsSyncingForItsDelayThenJustSynced) {
  auto demo = app::newApp(shell_, true);
  demo->sync();
  EXPECT_TRUE(demo->syncing);
  EXPECT_EQ(demo->status, "正在同步…");
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "the demo account never reaches the network";
  // One millisecond short of the delay, the demo sync must still report that it is syncing. The
  // next millisecond completes it.
  shell_.advance(demo->limits.demoSyncDelay - 1ms);
  shell_.drain();
  EXPECT_EQ(demo->status, "正在同步…");
  shell_.advance(1ms);
  shell_.drain();
  EXPECT_FALSE(demo->syncing);
  EXPECT_EQ(demo->status, "刚刚同步");
}

TEST_F(AppSyncTest, MissingSecretAsksForANewLoginWithoutStartingAnything) {
  app_->secrets.clear();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  for (const Case& c : std::vector<Case>{{"sync", [&] { app_->sync(); }},
                                         {"folder load", [&] { app_->loadFolder("sent"); }},
                                         {"folder change", [&] { selectFolder("trash"); }}}) {
    // Status and error are reset before each case, so the checks see only what that one call set.
    app_->status.clear();
    app_->err.clear();
    c.run();
    EXPECT_EQ(app_->status, "需要重新登录") << c.name;
    EXPECT_EQ(app_->err, "账户凭据已失效，请重新添加账户。") << c.name;
    EXPECT_FALSE(app_->syncing) << c.name;
    EXPECT_EQ(shell_.pendingWorkers(), 0u) << c.name << ": nothing may be contacted";
  }
}

// Only UID 2 is flagged. The starred view must therefore list exactly [2], and drafts must list
// nothing because no drafts are cached.
TEST_F(AppSyncTest, LocalViewsNeverReachTheServer) {
  cacheRows("inbox", 1, 3);
  ASSERT_FALSE(app_->store->SetFlagged(ctx_, "a", "inbox", 2, true));
  struct Case {
    const char* folder;
    std::vector<std::uint32_t> uids;
  };
  for (const Case& c : std::vector<Case>{{"drafts", {}}, {"starred", {2}}}) {
    selectFolder(c.folder);
    EXPECT_EQ(app_->status, "本地缓存") << c.folder;
    std::vector<std::uint32_t> uids;
    for (const app::Message& m : app_->messages) uids.push_back(m.UID);
    EXPECT_EQ(uids, c.uids) << c.folder;
    EXPECT_EQ(shell_.pendingWorkers(), 0u) << c.folder;
    EXPECT_FALSE(app_->syncing) << c.folder;
  }
}

TEST_F(AppSyncTest, LabelFoldersAreNotSynchronised) {
  cacheRows("inbox", 1, 3);
  selectFolder("inbox");
  // The inbox load runs against the refused port and is drained first. The later worker count then
  // measures only the label load.
  shell_.runWorkers();
  shell_.drain();
  // The folder is assigned directly and loadFolder is called without onFolderChanged. This
  // exercises the load path alone.
  app_->folder = "label-work";
  app_->loadFolder("label-work");
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_EQ(app_->selected, -1);
  EXPECT_EQ(app_->status, "标签尚未同步");
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
}

// The server was listed before and has no "Sent": its cached (empty) list shows, no name is guessed.
TEST_F(AppSyncTest, StandardFolderTheServerLacksShowsTheCacheQuietly) {
  // Only INBOX and Trash are listed and applied, so "sent" has no remote folder to map to.
  cacheFolders({listed("INBOX", "inbox"), listed("Trash", "trash")});
  ASSERT_TRUE(app_->applyCachedFolders("a"));
  cacheRows("inbox", 1, 3);
  app_->loadCachedMessages("inbox");
  ASSERT_EQ(app_->messages.size(), 3u);

  selectFolder("sent");
  EXPECT_TRUE(app_->messages.empty()) << "the inbox's rows must not stay under 已发送";
  EXPECT_EQ(app_->status, "本地缓存");
  EXPECT_TRUE(app_->err.empty());
  EXPECT_FALSE(app_->syncing);
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "no folder name may be guessed";

  selectFolder("trash");
  // Trash is in the cached listing, so changing to it queues exactly one load worker.
  EXPECT_EQ(app_->status, "正在加载…") << "a listed folder is loaded";
  EXPECT_EQ(shell_.pendingWorkers(), 1u);
}

TEST_F(AppSyncTest, FolderChangeWithoutCacheClearsThePreviousFoldersRows) {
  cacheRows("inbox", 1, 3);
  app_->loadCachedMessages("inbox");
  ASSERT_EQ(app_->messages.size(), 3u);
  // Dropping the store means "Receipts" has no cached rows to show. The inbox rows must still be
  // cleared and a load started.
  app_->store.reset();
  selectFolder("Receipts");
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_EQ(app_->status, "正在加载…");
}

TEST_F(AppSyncTest, SyncRequestedDuringASyncRunsAfterIt) {
  app_->sync();
  ASSERT_EQ(shell_.pendingWorkers(), 1u);
  // Both the second sync and syncUnified arrive while the first sync's worker is pending. Neither
  // may start a worker of its own.
  app_->sync();
  app_->syncUnified();
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "one sync at a time";

  // The first sync fails on the closed port. Ending it starts one follow-up sync for the queued
  // requests, so syncing stays true.
  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "the request made meanwhile starts once the first ended";
  EXPECT_TRUE(app_->syncing);
  EXPECT_EQ(app_->status, "正在同步…");

  // After the follow-up also fails, nothing is left queued. The failure shows in status and err.
  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "requests made meanwhile fold into one";
  EXPECT_FALSE(app_->syncing);
  EXPECT_EQ(app_->status, "同步失败");
  EXPECT_FALSE(app_->err.empty());
}

TEST_F(AppSyncTest, OnlyTheCurrentJobClearsSyncing) {
  // The sync and the folder load each queue a worker. The later load becomes the job that owns
  // syncing.
  app_->sync();
  selectFolder("Receipts");  // a folder load does not wait for the sync
  ASSERT_EQ(shell_.pendingWorkers(), 2u);
  EXPECT_EQ(app_->status, "正在加载…");

  ASSERT_TRUE(shell_.runNextWorker());  // the sync fails first
  shell_.drain();
  EXPECT_TRUE(app_->syncing) << "the folder load still runs";
  EXPECT_EQ(app_->status, "正在加载…");
  EXPECT_TRUE(app_->err.empty()) << "the superseded sync leaves the banner to the load";

  ASSERT_TRUE(shell_.runNextWorker());
  shell_.drain();
  EXPECT_FALSE(app_->syncing);
  EXPECT_EQ(app_->status, "加载失败");
}

TEST_F(AppSyncTest, SwitchDuringASyncDropsTheOldResultAndStartsTheNewAccountsSync) {
  app_->accounts.push_back(unreachable("b"));
  app_->secrets["b"] = "pw";
  app_->sync();
  ASSERT_EQ(shell_.pendingWorkers(), 1u);

  // What switching does: the new active account, a new generation, its own state, then its sync.
  app_->activeAccount = "b";
  // accountsChanged is called before the second sync, so b's sync belongs to the new generation.
  // a's pending result no longer counts as current.
  app_->accountsChanged();
  app_->status = "正在加载…";
  app_->err.clear();
  app_->sync();
  EXPECT_EQ(shell_.pendingWorkers(), 2u) << "b's sync must not wait for a's, nor be dropped";

  ASSERT_TRUE(shell_.runNextWorker());  // a's sync fails
  shell_.drain();
  EXPECT_TRUE(app_->syncing) << "b's sync still runs";
  EXPECT_EQ(app_->status, "正在同步…");
  EXPECT_TRUE(app_->err.empty()) << "a's failure is not b's";
}

TEST_F(AppSyncTest, PeriodicSyncSkipsWhileSetupShowsOrASyncRuns) {
  // The second start must not create a second ticker. The later tick count proves it: one interval
  // yields one worker.
  app_->startAutoSync();
  app_->startAutoSync();
  EXPECT_TRUE(app_->autoSyncOn);

  // While setup state exists, a tick starts nothing.
  app_->setup = std::make_shared<app::SetupState>();
  shell_.advance(app_->limits.autoSyncInterval);
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "no sync behind the setup screens";

  app_->setup.reset();
  shell_.advance(app_->limits.autoSyncInterval);
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "one tick, one sync, although started twice";

  // A tick that finds a sync running is skipped. Once that worker ends, the skipped tick is not
  // replayed.
  shell_.advance(app_->limits.autoSyncInterval);
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "the tick skips while the sync runs";
  shell_.runWorkers();
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "a skipped tick is not queued";

  shell_.advance(app_->limits.autoSyncInterval);
  shell_.drain();
  EXPECT_EQ(shell_.pendingWorkers(), 1u) << "the ticker keeps going";
}

// Neither the demo account nor an empty account list turns autoSyncOn on.
TEST_F(AppSyncTest, PeriodicSyncNeedsARealAccount) {
  auto demo = app::newApp(shell_, true);
  demo->startAutoSync();
  EXPECT_FALSE(demo->autoSyncOn);
  app_->accounts.clear();
  app_->activeAccount.clear();
  app_->startAutoSync();
  EXPECT_FALSE(app_->autoSyncOn);
}

}  // namespace
