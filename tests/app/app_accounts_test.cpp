// Switching and removing accounts on the deterministic shell with a real cache: what the window shows at
// once, what the accounts file and the credential store keep, a large removal that runs on workers in
// steps and leaves nothing, and the label of an account in the unified inbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/app.h"
#include "app/demo.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "app/saved_state.h"
#include "store/database.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"


namespace {

namespace fs = std::filesystem;
using app::Folder;
using app::Message;
using testing_support::FakeShell;

app::Account account(const std::string& id, const std::string& name = "") {
  app::Account a;
  a.ID = id;
  a.Name = name;
  a.Email = id + "@example.com";
  // Never reached by these tests; a port that refuses at once should anything try.
  a.IMAP = {"127.0.0.1", 1, "none"};
  a.SMTP = {"127.0.0.1", 1, "none"};
  return a;
}

mail::MessageSummary summary(std::uint32_t uid, const std::string& subject) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = "m" + std::to_string(uid) + "@example.com";
  s.Subject = subject;
  s.Preview = "preview " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + uid);
  return s;
}

mail::Folder listed(std::string name, std::string special = "") {
  mail::Folder f;
  f.Name = std::move(name);
  f.SpecialUse = std::move(special);
  return f;
}

std::vector<std::string> idsOf(const std::vector<Folder>& folders) {
  std::vector<std::string> ids;
  for (const Folder& f : folders) ids.push_back(f.ID);
  return ids;
}

std::set<std::string> accountsOf(const std::vector<Message>& messages) {
  std::set<std::string> ids;
  for (const Message& m : messages) ids.insert(m.AccountID);
  return ids;
}

class AppAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_.dataDir = dir_.path().string();
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app_->accounts = {account("a"), account("b"), account("c")};
    app_->activeAccount = "a";
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
    app_->cacheDir = app_->store->Dir();
  }

  // Cached folders (the server's listing plus one custom folder named after the account) and n inbox rows.
  void cache(const std::string& id, std::uint32_t n) {
    std::vector<Folder> folders;
    for (const mail::Folder& f : {listed("INBOX", "inbox"), listed("Sent", "sent"), listed("Projects of " + id)}) {
      folders.push_back(app::fromMailFolder(f));
    }
    ASSERT_FALSE(app::cacheFolders(ctx_, app_->store.get(), id, folders));
    std::vector<mail::MessageSummary> rows;
    for (std::uint32_t uid = 1; uid <= n; ++uid) rows.push_back(summary(uid, "report of " + id));
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), id, "inbox", rows));
  }

  // Shows the active account as start-up does from the cache.
  void showActive() {
    app_->applyCachedFolders(app_->activeAccountRecord()->ID);
    app_->loadCachedMessages(app_->folder);
    app_->status = "刚刚同步";
  }

  // Runs the main loop and the workers until neither has anything left; returns the worker tasks run.
  int settle() {
    int workers = 0;
    for (;;) {
      shell_.drain();
      if (!shell_.runNextWorker()) return workers;
      ++workers;
    }
  }

  [[nodiscard]] bool hasFolder(const std::string& id) const {
    return std::ranges::any_of(app_->folders, [&](const Folder& f) { return f.ID == id; });
  }

  [[nodiscard]] std::optional<app::SavedState> saved() const {
    auto text = app::readSmallFile(app_->statePath(), 1 << 20);
    if (!text) return std::nullopt;
    auto state = app::decodeSavedState(*text);
    return state ? std::optional(*state) : std::nullopt;
  }

  // A second connection to the cache file, for counts the store's own reads leave out.
  [[nodiscard]] std::unique_ptr<store::Database> raw() const {
    auto db = store::Database::open(dir_.sub("cache") + "/" + std::string(store::kDatabaseFile));
    if (!db) ADD_FAILURE() << db.error().message();
    return db ? std::move(*db) : nullptr;
  }

  [[nodiscard]] std::int64_t rowsOf(const std::string& id) const {
    std::int64_t total = 0;
    auto db = raw();
    for (const char* table : {"messages", "folders", "drafts", "outbox", "retired_accounts"}) {
      auto rows = db->query(ctx_, std::string("SELECT count(*) FROM ") + table + " WHERE account_id = ?", {id});
      if (!rows) ADD_FAILURE() << rows.error().message();
      total += rows ? store::asInteger(rows->front().front()) : 0;
    }
    return total;
  }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

// ---- switching

TEST_F(AppAccountsTest, SwitchingShowsTheCachedFoldersAndInboxAtOnceAndSyncsTheNewAccount) {
  cache("a", 3);
  cache("b", 5);
  showActive();
  app_->secrets["b"] = "secret of b";
  app_->selectedIDs.insert(app::messageKey(app_->messages.front()));
  app_->err = "old error";

  app_->switchAccount("b");

  EXPECT_EQ(app_->activeAccount, "b");
  EXPECT_EQ(app_->folder, "inbox");
  EXPECT_TRUE(app_->selectedIDs.empty());
  EXPECT_EQ(app_->err, "");
  EXPECT_TRUE(hasFolder("Projects of b"));
  EXPECT_FALSE(hasFolder("Projects of a"));
  EXPECT_EQ(accountsOf(app_->messages), std::set<std::string>{"b"});
  EXPECT_EQ(app_->messages.size(), 5u);
  EXPECT_EQ(app_->selected, 0);
  EXPECT_EQ(app_->status, "正在同步…");
  EXPECT_TRUE(app_->syncing);  // the new account's sync was requested
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->ActiveAccount, "b");
}

TEST_F(AppAccountsTest, SwitchingToAnAccountWithoutCacheShowsNothingOfThePreviousOne) {
  cache("a", 3);
  showActive();
  app_->switchAccount("c");
  EXPECT_EQ(app_->activeAccount, "c");
  EXPECT_EQ(idsOf(app_->folders), idsOf(app_->withUnified(app::defaultFolders())));
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_EQ(app_->selected, -1);
  settle();
  EXPECT_EQ(app_->status, "需要重新登录");  // its sync was requested; it has no secret
}

// The shown account is the resolved one: with a saved ID that names no account, the first account is
// shown, and switching to it is switching to the shown account.
TEST_F(AppAccountsTest, SwitchingToTheShownAccountOrToAnUnknownOneDoesNothing) {
  cache("a", 3);
  for (const char* saved : {"a", "ghost", ""}) {
    app_->activeAccount = saved;
    showActive();
    const std::vector<Message> before = app_->messages;
    for (const char* target : {"a", "nobody", "", "demo"}) {
      app_->switchAccount(target);
      EXPECT_EQ(app_->activeAccount, saved) << saved << " -> " << target;
      EXPECT_EQ(app_->status, "刚刚同步") << saved << " -> " << target;  // no sync
      EXPECT_EQ(app_->messages, before) << saved << " -> " << target;
      EXPECT_FALSE(fs::exists(app_->statePath())) << "saved for " << saved << " -> " << target;
    }
  }
}

TEST_F(AppAccountsTest, SwitchingToTheDemoAccountShowsItsSampleData) {
  app_->accounts.insert(app_->accounts.begin(), app::demoAccount());
  cache("a", 3);
  showActive();
  app_->switchAccount("demo");
  EXPECT_EQ(app_->activeAccount, "demo");
  EXPECT_EQ(app_->folders, app::demoFolders());
  EXPECT_EQ(app_->messages, app::demoMessages(shell_.now()));
  EXPECT_EQ(app_->selected, 0);
  EXPECT_EQ(app_->status, "已同步");
}

// ---- removing

TEST_F(AppAccountsTest, RemovingAnAccountThatIsNotShownLeavesTheShownOneAlone) {
  cache("a", 3);
  cache("b", 4);
  showActive();
  app_->secrets["b"] = "secret of b";
  shell_.secrets["account:b"] = "secret of b";
  shell_.secrets["oauth-refresh:b"] = "refresh token of b";
  const std::vector<Folder> folders = app_->folders;
  const std::vector<Message> messages = app_->messages;
  app_->err = "old error";

  app_->removeAccount("b");

  EXPECT_EQ(app_->activeAccount, "a");
  EXPECT_EQ(app_->folders, folders);  // "a" and "c" remain: the unified inbox stays
  EXPECT_EQ(app_->messages, messages);
  EXPECT_EQ(app_->status, "账户已移除");  // and no sync
  EXPECT_EQ(app_->err, "");
  EXPECT_FALSE(app_->secrets.contains("b"));
  settle();
  EXPECT_FALSE(shell_.secrets.contains("account:b"));
  EXPECT_FALSE(shell_.secrets.contains("oauth-refresh:b"));
  EXPECT_EQ(rowsOf("b"), 0);
  EXPECT_GT(rowsOf("a"), 0);
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->Accounts.size(), 2u);
  EXPECT_EQ(saved()->ActiveAccount, "a");
}

TEST_F(AppAccountsTest, RemovingTheShownAccountShowsTheNextFromItsOwnCacheAndSyncsIt) {
  cache("a", 3);
  cache("b", 4);
  showActive();
  app_->removeAccount("a");
  EXPECT_EQ(app_->activeAccount, "b");
  EXPECT_EQ(app_->folder, "inbox");
  const std::vector<std::string> ids = idsOf(app_->folders);
  EXPECT_TRUE(hasFolder("Projects of b"));
  EXPECT_FALSE(hasFolder("Projects of a"));
  EXPECT_EQ(ids.front(), "unified");  // "b" and "c" remain
  EXPECT_EQ(accountsOf(app_->messages), std::set<std::string>{"b"});
  settle();
  EXPECT_EQ(app_->status, "需要重新登录");  // the sync of "b" was requested; it has no secret
}

// Without cached folders the next account starts from the standard folders, not from the removed one's.
TEST_F(AppAccountsTest, TheNextAccountWithoutCacheStartsFromTheStandardFolders) {
  cache("a", 3);
  showActive();
  app_->accounts = {account("a"), account("c")};
  app_->folders = app_->withUnified(app_->folders);
  app_->removeAccount("a");
  EXPECT_EQ(app_->activeAccount, "c");
  EXPECT_EQ(idsOf(app_->folders), idsOf(app::defaultFolders()));
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_EQ(app_->selected, -1);
}

// A saved active ID that names no account shows the first account; removing that one must switch just
// as removing a saved active one does.
TEST_F(AppAccountsTest, RemovingTheShownAccountWhenTheSavedIDNamesNoAccount) {
  cache("a", 3);
  cache("b", 4);
  app_->activeAccount = "ghost";
  showActive();
  ASSERT_EQ(accountsOf(app_->messages), std::set<std::string>{"a"});
  app_->removeAccount("a");
  EXPECT_EQ(app_->activeAccount, "b");
  EXPECT_FALSE(hasFolder("Projects of a"));
  EXPECT_EQ(accountsOf(app_->messages), std::set<std::string>{"b"});
}

TEST_F(AppAccountsTest, RemovingTheOnlyAccountBringsBackTheSetupScreens) {
  app_->accounts = {account("a")};
  cache("a", 3);
  showActive();
  app_->folder = "sent";
  app_->removeAccount("a");
  EXPECT_TRUE(app_->accounts.empty());
  EXPECT_EQ(app_->activeAccount, "");
  EXPECT_TRUE(app_->messages.empty());
  EXPECT_EQ(app_->selected, -1);
  EXPECT_EQ(app_->folders, app::defaultFolders());
  EXPECT_EQ(app_->folder, "inbox");
  ASSERT_TRUE(app_->setup);
  EXPECT_EQ(app_->status, "账户已移除");
  ASSERT_TRUE(saved());
  EXPECT_TRUE(saved()->Accounts.empty());
}

TEST_F(AppAccountsTest, TheDemoAccountAnEmptyIDAndUnknownIDsAreNeverRemoved) {
  app_->accounts.push_back(app::demoAccount());
  cache("a", 3);
  showActive();
  for (const char* id : {"demo", "", "nobody"}) {
    app_->removeAccount(id);
    EXPECT_EQ(app_->accounts.size(), 4u) << id;
    EXPECT_EQ(app_->status, "刚刚同步") << id;
    EXPECT_FALSE(fs::exists(app_->statePath())) << id;
  }
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
}

// The unified inbox and the search hits drop the account's rows at once; with one real account left the
// unified inbox itself goes and its inbox shows.
TEST_F(AppAccountsTest, RowsOfTheRemovedAccountLeaveTheUnifiedInboxAndTheSearchHits) {
  cache("a", 3);
  cache("b", 4);
  cache("c", 2);
  app_->folder = "unified";
  showActive();
  ASSERT_EQ(accountsOf(app_->messages), (std::set<std::string>{"a", "b", "c"}));
  app_->searchHits = app_->messages;

  app_->removeAccount("b");
  EXPECT_EQ(app_->folder, "unified");
  EXPECT_EQ(accountsOf(app_->messages), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(accountsOf(app_->searchHits), (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(app_->messages.size(), 5u);

  app_->removeAccount("c");
  EXPECT_EQ(app_->folder, "inbox");
  EXPECT_EQ(idsOf(app_->folders).front(), "inbox");
  EXPECT_EQ(accountsOf(app_->messages), std::set<std::string>{"a"});
}

// A search that read the cache just before the removal answers just after it: its rows of the account
// must not land in the hits.
TEST_F(AppAccountsTest, ASearchRunningDuringTheRemovalShowsNothingOfTheAccount) {
  cache("a", 3);
  cache("b", 4);
  showActive();
  app_->setSearch("report of");
  shell_.advance(app_->limits.searchSettle);
  shell_.drain();
  ASSERT_EQ(shell_.pendingWorkers(), 1u);
  ASSERT_TRUE(shell_.runNextWorker());  // the search has read and posted its hits

  app_->removeAccount("b");
  shell_.drain();
  EXPECT_FALSE(app_->searching);
  EXPECT_EQ(accountsOf(app_->searchHits), (std::set<std::string>{"a"}));
}

// The scenario of a large account: 20,000 cached messages with bodies, drafts and queued mail with their
// files, both credential entries. The removal step itself deletes nothing; the deletion runs as one
// worker task per short store step, a sync still running for the account cannot write rows back between
// steps, and at the end nothing of the account is left.
TEST_F(AppAccountsTest, RemovingALargeAccountRunsOnWorkersInStepsAndLeavesNothing) {
  constexpr std::uint32_t kMessages = 20'000;
  cache("a", kMessages);
  cache("b", 3);
  // The bodies in one statement (through the index triggers, as SaveBody writes them), to keep the test quick.
  ASSERT_FALSE(
      raw()->execute(ctx_, "UPDATE messages SET body_text = 'the body of message ' || uid WHERE account_id = 'a'"));
  std::vector<fs::path> files;
  for (const char* id : {"d-1", "d-2"}) {
    store::Draft draft{.ID = id, .AccountID = "a", .Subject = "draft"};
    auto path = app_->store->DraftDir(id);
    ASSERT_TRUE(path);
    files.push_back(fs::path(*path) / "01-plan.pdf");
    std::ofstream(files.back()) << "draft file";
    ASSERT_FALSE(app_->store->SaveDraft(ctx_, draft));
  }
  for (const char* id : {"q-1", "q-2"}) {
    store::OutboxItem item{.ID = id, .AccountID = "a", .Payload = "{}"};
    auto path = app_->store->OutboxDir(id);
    ASSERT_TRUE(path);
    files.push_back(fs::path(*path) / "01-plan.pdf");
    std::ofstream(files.back()) << "queued file";
    ASSERT_FALSE(app_->store->Enqueue(ctx_, item));
  }
  shell_.secrets["account:a"] = "password of a";
  shell_.secrets["oauth-refresh:a"] = "refresh token of a";
  app_->secrets["a"] = "password of a";
  showActive();
  const std::int64_t before = rowsOf("a");

  app_->removeAccount("a");

  // Nothing was deleted on the main loop, yet nothing of the account shows any more.
  EXPECT_EQ(rowsOf("a"), before + 1);  // and its retire mark
  EXPECT_EQ(accountsOf(app_->messages), std::set<std::string>{"b"});
  auto unified = app_->store->Messages(ctx_, "", "", 0);
  ASSERT_TRUE(unified);
  for (const auto& row : *unified) EXPECT_EQ(row.AccountID, "b");
  auto found = app_->store->Search(ctx_, "", "the body of message", 0);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(app_->removingAccounts, std::set<std::string>{"a"});

  // Worker tasks one at a time until the first deletion step has run: the queued mail goes first.
  int steps = 0;
  while (fs::exists(files[2].parent_path())) {
    ASSERT_TRUE(shell_.runNextWorker());
    shell_.drain();
    ++steps;
  }
  EXPECT_FALSE(fs::exists(files[3].parent_path()));
  EXPECT_GT(rowsOf("a"), kMessages);  // the messages wait for steps of their own
  EXPECT_GE(shell_.pendingWorkers(), 1u);

  // A sync of "a" that was still running writes its results between two steps: refused.
  const base::Error late = app::cacheSummaries(ctx_, app_->store.get(), "a", "inbox", {summary(kMessages + 1, "late")});
  EXPECT_TRUE(base::is(late, store::ErrAccountRemoved())) << late.message();

  steps += settle();
  EXPECT_GT(steps, 5);
  EXPECT_TRUE(app_->removingAccounts.empty());
  EXPECT_EQ(rowsOf("a"), 0);
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file.parent_path())) << file;
  EXPECT_FALSE(shell_.secrets.contains("account:a"));
  EXPECT_FALSE(shell_.secrets.contains("oauth-refresh:a"));
  EXPECT_EQ(rowsOf("b"), 3 + 3);  // its messages and folders are untouched
}

// A removal that the previous run could not finish (the program ended during it) is finished after start.
TEST_F(AppAccountsTest, FinishAccountRemovalsCompletesWhatAnEarlierRunLeft) {
  cache("gone", 300);
  cache("a", 2);
  ASSERT_FALSE(app_->store->RetireAccount(ctx_, "gone"));
  app_->finishAccountRemovals();
  settle();
  EXPECT_EQ(rowsOf("gone"), 0);
  EXPECT_GT(rowsOf("a"), 0);
  EXPECT_TRUE(app_->removingAccounts.empty());
  EXPECT_TRUE(app_->store->RetiredAccounts(ctx_)->empty());
}

// ---- the label of an account

TEST_F(AppAccountsTest, AccountLabelIsTheNameOrTheAddressNameCutToTwelveCharacters) {
  struct Case {
    std::string name;
    std::string email;
    std::string expected;
  };
  const Case cases[] = {
      {"张三", "z@example.com", "张三"},
      {"  ", "li.si@example.com", mail::displayNameFromEmail("li.si@example.com")},
      {"", "wang@example.com", mail::displayNameFromEmail("wang@example.com")},
      {"十二个字的名字正好十二个", "x@example.com", "十二个字的名字正好十二个"},
      {"十三个字的名字比十二个多一", "x@example.com", "十三个字的名字比十二个多…"},
      {"Quarterly Reports Team", "x@example.com", "Quarterly Re…"},
  };
  for (const Case& c : cases) {
    app::Account a = account("x", c.name);
    a.Email = c.email;
    app_->accounts = {a};
    EXPECT_EQ(app_->accountLabel("x"), c.expected) << c.name;
  }
  EXPECT_EQ(app_->accountLabel("nobody"), "");
}

}  // namespace
