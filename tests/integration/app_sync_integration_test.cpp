// Sync orchestration against the test Dovecot (both profiles): the first start on a filled cache, new-mail
// notices, folder loads, a wrong password, the unified inbox and results that arrive after an account switch.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "integration/testenv.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testenv::Profile;
using testing_support::FakeShell;

// Every server round trip in Mailbox::append runs under a context with this 30-second limit, so a
// stuck test server fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(30);

// A mailbox of its own on the test server, with helpers to put mail into it.
struct Mailbox {
  // Each Mailbox gets a fresh server user from uniqueUser(label), so tests never see each other's
  // mail. The account ID is set to that user name, and the tests also use it as the key in
  // App::secrets and as the account of cached rows.
  explicit Mailbox(std::string_view label, Profile profile = Profile::Full) {
    const std::string user = testenv::uniqueUser(label);
    account = testenv::account(user, "ssl", profile);
    account.ID = user;
    account.Name = std::string(label);
  }
  // Appends messages numbered from `from` up to but not including `to`, all over one connection.
  // Each subject is the account ID, " mail " and the number, so append("INBOX", 0, 120) gives mail
  // 0 through mail 119, and the tests check list order by these numbers. An ASSERT here returns
  // only from this helper: a failed append stops the remaining appends, and the calling test goes
  // on with the failure recorded.
  void append(const std::string& folder, int from, int to) const {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(account, ctx);
    ASSERT_TRUE(client);
    for (int i = from; i < to; ++i) {
      ASSERT_FALSE(client->Append(ctx, folder, testenv::message(account.ID + " mail " + std::to_string(i), "body"), {}));
    }
  }
  app::Account account;
};

// Keeps list order, so a whole list can be compared in one EXPECT_EQ.
std::vector<std::string> subjects(const std::vector<app::Message>& list) {
  std::vector<std::string> out;
  for (const app::Message& m : list) out.push_back(m.Subject);
  return out;
}

// Apps on FakeShells that share one user data directory, as runs of the program one after the other.
class AppSyncIntegrationTest : public ::testing::Test {
 protected:
  // A running client for the accounts, cache open and window shown, without the start-up sequence.
  std::unique_ptr<app::App> running(FakeShell& shell, const std::vector<app::Account>& accounts) {
    // Every FakeShell in a test points at the fixture's one scratch directory, so later apps open
    // the cache that earlier ones wrote.
    shell.dataDir = dir_.path().string();
    auto a = app::newApp(shell, false);
    // Dropping setup and filling the accounts, active account, secrets and window by hand stands
    // in for the start-up sequence. The first account becomes the active one, and every account
    // gets the test server's password.
    a->setup.reset();
    a->accounts = accounts;
    a->activeAccount = accounts.front().ID;
    for (const app::Account& acc : accounts) a->secrets[acc.ID] = testenv::env().password;
    a->network.connect = testenv::options();
    a->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    // openCache needs the data directory set above. If it fails, store stays empty and the
    // expectation prints cacheErr.
    a->openCache();
    EXPECT_TRUE(a->store) << a->cacheErr;
    return a;
  }
  // Runs every worker and every step they post until nothing is left.
  static void settle(FakeShell& shell) {
    // Draining can queue workers, and workers post steps back, so the loop repeats until a worker
    // pass runs nothing. The do-while drains at least once even when no worker is waiting.
    do shell.drain();
    while (shell.runWorkers() > 0);
  }

  storetest::ScratchDir dir_;
};

// Parameterised by server Profile, so each TEST_P runs against both the Full and the Basic
// profile.
class AppSyncProfileTest : public AppSyncIntegrationTest, public ::testing::WithParamInterface<Profile> {};

// Start with a filled cache: sidebar and list from the cache before any network, then "正在同步…", then the
// newest 100 with one notice for the two that arrived meanwhile.
TEST_P(AppSyncProfileTest, StartOnAFilledCacheShowsItThenTheNewestHundred) {
  Mailbox box("start", GetParam());
  box.append("INBOX", 0, 120);
  {
    FakeShell first;
    auto a = running(first, {box.account});
    // The first run syncs onto an empty cache and saves its state, so the second app below starts
    // on a filled cache holding mail 20 through 119, the newest 100 of 120.
    ASSERT_FALSE(a->saveState());
    a->sync();
    settle(first);
    ASSERT_EQ(a->status, "刚刚同步") << a->err;
    EXPECT_TRUE(first.notifications.empty()) << "the first sync with an empty cache announces nothing";
  }
  // Two messages arrive between the runs. The single notice at the end must count exactly these
  // two, 120 and 121.
  box.append("INBOX", 120, 122);

  FakeShell shell;
  shell.dataDir = dir_.path().string();
  // The second run goes through onReady, the real start-up, so the password is placed in the
  // shell's secrets under "account:" plus the account ID, not in App::secrets.
  shell.secrets["account:" + box.account.ID] = testenv::env().password;
  auto a = app::newApp(shell, false);
  a->network.connect = testenv::options();
  a->onReady();
  shell.drain();
  // Only the password worker runs here. After its result is drained, the cached state is on screen
  // and the sync is queued, but no network work has happened yet.
  ASSERT_TRUE(shell.runNextWorker());  // the passwords
  shell.drain();
  EXPECT_EQ(a->status, "正在同步…");
  EXPECT_TRUE(a->syncing);
  EXPECT_FALSE(a->startupSettled());
  EXPECT_EQ(shell.pendingWorkers(), 5u)
      << "only the look for unfinished removals, the draft clean-up, the outbox count, the sync and the outbox "
         "pass wait";
  // The cached window from the first run shows at once: 100 rows with mail 119 on top.
  ASSERT_EQ(a->messages.size(), 100u) << "the cached inbox shows before any network";
  EXPECT_EQ(a->messages.front().Subject, box.account.ID + " mail 119");
  const auto sent = std::ranges::find_if(a->folders, [](const app::Folder& f) { return f.ID == "sent"; });
  ASSERT_NE(sent, a->folders.end());
  EXPECT_EQ(sent->RemoteName, "Sent") << "the cached sidebar";

  // After the sync the window is the newest 100 of 122 messages, mail 121 down to mail 22, all in
  // the inbox.
  settle(shell);
  EXPECT_EQ(a->status, "刚刚同步") << a->err;
  EXPECT_FALSE(a->syncing);
  EXPECT_TRUE(a->startupSettled());
  ASSERT_EQ(a->messages.size(), 100u);
  EXPECT_EQ(a->messages.front().Subject, box.account.ID + " mail 121");
  EXPECT_EQ(a->messages.back().Subject, box.account.ID + " mail 22");
  for (const app::Message& m : a->messages) ASSERT_EQ(m.Folder, "inbox");
  EXPECT_EQ(shell.notifications, (std::vector<std::pair<std::string, std::string>>{{"Ostra Mail", "收到 2 封新邮件"}}));
}

// Archiving rows of an inbox over 100 messages shortens the list; the next sync brings no new mail.
TEST_P(AppSyncProfileTest, RowsArchivedFromALongInboxAreNotNewMail) {
  Mailbox box("archive", GetParam());
  // 105 messages make the inbox longer than the 100-row window, so five older ones stay outside
  // it.
  box.append("INBOX", 0, 105);
  FakeShell shell;
  auto a = running(shell, {box.account});
  a->sync();
  settle(shell);
  ASSERT_EQ(a->messages.size(), 100u) << a->err;

  {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(box.account, ctx);
    ASSERT_TRUE(client);
    // Each pass moves the newest shown message to Archive on the server and removes it from the
    // list, leaving 97 rows. The sync then tops the window back up to 100 from the older messages,
    // and those rows must not count as new mail.
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(client->Move(ctx, "INBOX", a->messages.front().UID, "Archive"));
      a->messages.erase(a->messages.begin());  // the list changes first, as the archive action does
    }
  }
  a->sync();
  settle(shell);
  EXPECT_EQ(a->status, "刚刚同步") << a->err;
  EXPECT_EQ(a->messages.size(), 100u);
  EXPECT_TRUE(shell.notifications.empty()) << "3 archived rows are not 3 new messages";

  // A single real arrival, mail 105, must give exactly one notice.
  box.append("INBOX", 105, 106);
  a->sync();
  settle(shell);
  EXPECT_EQ(shell.notifications, (std::vector<std::pair<std::string, std::string>>{{"Ostra Mail", "收到 1 封新邮件"}}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, AppSyncProfileTest, ::testing::Values(Profile::Full, Profile::Basic),
                         [](const ::testing::TestParamInfo<Profile>& p) { return p.param == Profile::Full ? "Full" : "Basic"; });

TEST_F(AppSyncIntegrationTest, CustomFolderShowsTheCacheThenLoadsTheNewestHundred) {
  Mailbox box("custom");
  {
    const base::Context ctx = base::Context().withTimeout(kLimit);
    auto client = testenv::connect(box.account, ctx);
    ASSERT_TRUE(client);
    ASSERT_FALSE(client->CreateFolder(ctx, "Projects"));
  }
  box.append("Projects", 0, 110);
  FakeShell shell;
  auto a = running(shell, {box.account});
  a->sync();
  settle(shell);
  // The custom folder's ID comes from customFolderID. A row with UID 999 is cached under that ID
  // before the folder is opened, so the first list shows only that cached row.
  const std::string id = app::customFolderID("Projects");
  mail::MessageSummary old;
  old.UID = 999;
  old.Subject = "cached before";
  ASSERT_FALSE(app::cacheSummaries(base::Context(), a->store.get(), box.account.ID, id, {old}));

  // Opening the folder shows the cache at once and starts a load. After settling, the list is the
  // server's newest 100 of 110 messages, with mail 109 first, and the cached row is gone.
  a->folder = id;
  a->onFolderChanged();
  EXPECT_EQ(subjects(a->messages), std::vector<std::string>{"cached before"});
  EXPECT_EQ(a->status, "正在加载…");
  settle(shell);
  EXPECT_EQ(a->status, "刚刚同步") << a->err;
  ASSERT_EQ(a->messages.size(), 100u);
  EXPECT_EQ(a->messages.front().Subject, box.account.ID + " mail 109");
  for (const app::Message& m : a->messages) ASSERT_EQ(m.Folder, id);
}

TEST_F(AppSyncIntegrationTest, LoadEndingAfterTheUserMovedOnOnlyFillsTheCache) {
  Mailbox box("moved-on");
  box.append("Sent", 0, 4);
  FakeShell shell;
  auto a = running(shell, {box.account});
  a->sync();
  settle(shell);

  // Opening Sent queues one load worker. Switching to Drafts before that worker runs means its
  // result must not replace the Drafts list, yet the four Sent rows still land in the cache.
  a->folder = "sent";
  a->onFolderChanged();
  ASSERT_EQ(shell.pendingWorkers(), 1u);
  a->folder = "drafts";
  a->onFolderChanged();
  settle(shell);
  EXPECT_TRUE(a->messages.empty()) << "the drafts list stays";
  EXPECT_FALSE(a->syncing);
  auto cached = a->store->Messages(base::Context(), box.account.ID, "sent", 0);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->size(), 4u);
}

TEST_F(AppSyncIntegrationTest, WrongPasswordFailsWithTheLoginText) {
  Mailbox box("wrong");
  FakeShell shell;
  auto a = running(shell, {box.account});
  // Replacing the secret after running() makes only this sync log in with a wrong password. The
  // folders are copied to check that a failed sync leaves the sidebar as it was.
  a->secrets[box.account.ID] = "not the password";
  const std::vector<app::Folder> folders = a->folders;
  a->sync();
  settle(shell);
  EXPECT_EQ(a->status, "同步失败");
  EXPECT_EQ(a->err, "登录失败：请确认邮箱地址和密码或客户端授权码是否正确。");
  EXPECT_EQ(a->folders, folders);
  EXPECT_FALSE(a->syncing);
}

// A's sync ends after the switch to B: it fills A's cache and leaves B's folders, list and status alone.
TEST_F(AppSyncIntegrationTest, SyncOfTheOldAccountEndingAfterASwitchLeavesTheNewOneAlone) {
  Mailbox boxA("switch-a");
  Mailbox boxB("switch-b");
  boxA.append("INBOX", 0, 3);
  boxB.append("INBOX", 0, 2);
  FakeShell shell;
  auto a = running(shell, {boxA.account, boxB.account});
  a->sync();
  // A's sync is queued but not run.
  ASSERT_EQ(shell.pendingWorkers(), 1u);

  // This switches to B by hand: the sidebar is reset to defaults, the list is cleared, the loading
  // status is set and B's sync is started. Two syncs then wait, with A's first.
  a->activeAccount = boxB.account.ID;
  a->accountsChanged();
  a->folders = app::defaultFolders();
  a->replaceMessages({}, true);
  a->status = "正在加载…";
  a->sync();
  ASSERT_EQ(shell.pendingWorkers(), 2u);

  // Only A's worker runs and its result is drained. The window, which now belongs to B, must stay
  // unchanged, while A's three messages are still cached under A's ID.
  ASSERT_TRUE(shell.runNextWorker());  // A's sync
  shell.drain();
  EXPECT_TRUE(a->messages.empty());
  EXPECT_EQ(a->folders, app::defaultFolders());
  EXPECT_EQ(a->status, "正在同步…");
  EXPECT_TRUE(a->syncing);
  EXPECT_TRUE(shell.notifications.empty());
  auto cachedA = a->store->Messages(base::Context(), boxA.account.ID, "inbox", 0);
  ASSERT_TRUE(cachedA);
  EXPECT_EQ(cachedA->size(), 3u) << "the old account's cache still gets its rows";

  settle(shell);
  EXPECT_EQ(a->status, "刚刚同步") << a->err;
  // B's two messages, newest first, each carrying B's account ID.
  EXPECT_EQ(subjects(a->messages), (std::vector<std::string>{boxB.account.ID + " mail 1", boxB.account.ID + " mail 0"}));
  for (const app::Message& m : a->messages) EXPECT_EQ(m.AccountID, boxB.account.ID);
}

TEST_F(AppSyncIntegrationTest, UnifiedInboxShowsTheCacheThenEveryInbox) {
  Mailbox boxA("unified-a");
  // B uses the Basic profile, so the unified inbox mixes both profiles.
  Mailbox boxB("unified-b", Profile::Basic);
  boxA.append("INBOX", 0, 2);
  boxB.append("INBOX", 0, 3);
  FakeShell shell;
  auto a = running(shell, {boxA.account, boxB.account});
  // Selecting the unified folder with an empty cache shows an empty list and starts syncing. After
  // settling it holds all five inbox messages: two from A and three from B.
  a->folder = "unified";
  a->onFolderChanged();
  EXPECT_EQ(a->status, "正在同步…");
  EXPECT_TRUE(a->messages.empty()) << "nothing cached yet";
  settle(shell);
  EXPECT_EQ(a->status, "刚刚同步");
  EXPECT_FALSE(a->syncing);
  EXPECT_EQ(a->messages.size(), 5u);
  const std::vector<app::Folder> shown = a->folders;
  a->sync();  // with the unified inbox selected, sync refreshes every inbox
  settle(shell);
  EXPECT_EQ(a->messages.size(), 5u);
  EXPECT_EQ(a->folders, shown) << "the sidebar is not the unified sync's";
}

}  // namespace
