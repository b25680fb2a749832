// The App's cached folders and listing on a real store: folder lists, server names per account, the folder
// of a message, loadCachedMessages with its badges, failed reads and the cursor across reloads.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/folder_model.h"
#include "app/message_model.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using app::Folder;
using app::Message;
using testing_support::FakeShell;

// No IMAP endpoint is set; these tests read only the cache.
app::Account account(const std::string& id) {
  app::Account a;
  a.ID = id;
  a.Email = id + "@example.com";
  return a;
}

// The Message-ID is derived from the UID, so rows with different UIDs never share one.
mail::MessageSummary summary(std::uint32_t uid, bool seen = true, bool flagged = false) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = "m" + std::to_string(uid) + "@example.com";
  s.Subject = "subject " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + uid);
  s.Seen = seen;
  s.Flagged = flagged;
  return s;
}

// Uses the same conversion that feeds cacheFolders, so the cached list matches what the app stores
// after a real listing.
std::vector<Folder> listedFolders(const std::vector<mail::Folder>& listing) {
  std::vector<Folder> out;
  for (const mail::Folder& f : listing) out.push_back(app::fromMailFolder(f));
  return out;
}

// special is the server's special-use attribute. For example, "sent" makes "Sent Items" the sent
// folder.
mail::Folder listed(std::string name, std::string special = "") {
  mail::Folder f;
  f.Name = std::move(name);
  f.SpecialUse = std::move(special);
  return f;
}

// Two real accounts, "a" active, and an open cache.
class AppCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->accounts = {account("a"), account("b")};
    app_->activeAccount = "a";
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
  }

  void save(const std::string& accountID, const std::string& folderID, const std::vector<mail::MessageSummary>& list) {
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), accountID, folderID, list));
  }
  void saveFolders(const std::string& accountID, const std::vector<mail::Folder>& listing) {
    ASSERT_FALSE(app::cacheFolders(ctx_, app_->store.get(), accountID, listedFolders(listing)));
  }
  // n summaries with UIDs from first, the unread ones given by unread(uid).
  template <typename Unread>
  void saveMany(const std::string& accountID, const std::string& folderID, std::uint32_t first, std::uint32_t n,
                Unread unread) {
    // Covers UIDs first to first+n-1, and a row is seen exactly when unread(uid) is false. For
    // example, saveMany("a", "sent", 5000, 10, ...) gives UIDs 5000 to 5009.
    std::vector<mail::MessageSummary> list;
    for (std::uint32_t uid = first; uid < first + n; ++uid) list.push_back(summary(uid, !unread(uid)));
    save(accountID, folderID, list);
  }
  [[nodiscard]] const Folder& folderNamed(const std::string& id) const {
    for (const Folder& f : app_->folders) {
      if (f.ID == id) return f;
    }
    static const Folder none{"<none>"};
    return none;
  }
  [[nodiscard]] std::vector<std::uint32_t> uids() const {
    std::vector<std::uint32_t> out;
    // The order follows the current list, which is newest first after a cached load.
    for (const Message& m : app_->messages) out.push_back(m.UID);
    return out;
  }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

// ---- folders

TEST_F(AppCacheTest, ApplyCachedFoldersAddsTheStandardFoldersAndTheUnifiedInbox) {
  saveFolders("a", {listed("INBOX"), listed("Sent Items", "sent"), listed("Receipts"), listed("Spam")});
  // Two real accounts are set up, which is what puts "unified" first. INBOX becomes inbox and
  // "Sent Items" fills sent, while "Spam" does not appear as its own entry. The standard folders
  // follow in fixed order and the custom "Receipts" comes last.
  ASSERT_TRUE(app_->applyCachedFolders("a"));
  std::vector<std::string> ids;
  for (const Folder& f : app_->folders) ids.push_back(f.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"unified", "inbox", "drafts", "sent", "archive", "junk", "trash", "starred",
                                           "Receipts"}));
  EXPECT_EQ(app_->folders.front(), app::unifiedFolder());
  EXPECT_EQ(folderNamed("sent").RemoteName, "Sent Items");
  EXPECT_EQ(folderNamed("archive").RemoteName, "") << "the server has none";
}

TEST_F(AppCacheTest, ApplyCachedFoldersChangesNothingWithoutACachedList) {
  const std::vector<Folder> before = app_->folders;
  // Each case must return false and leave the list untouched: an empty cache, an empty account ID,
  // the "demo" account, and no store at all.
  EXPECT_FALSE(app_->applyCachedFolders("a")) << "empty cache";
  EXPECT_FALSE(app_->applyCachedFolders(""));
  saveFolders("a", {listed("INBOX")});
  EXPECT_FALSE(app_->applyCachedFolders("demo"));
  app_->store.reset();
  EXPECT_FALSE(app_->applyCachedFolders("a")) << "no cache";
  EXPECT_EQ(app_->folders, before);
}

TEST_F(AppCacheTest, ApplyCachedFoldersKeepsTheListWhenTheReadFails) {
  saveFolders("a", {listed("INBOX")});
  const std::vector<Folder> before = app_->folders;
  // Close returns something falsy on success; later reads on the closed store fail.
  ASSERT_FALSE(app_->store->Close());
  EXPECT_FALSE(app_->applyCachedFolders("a"));
  EXPECT_EQ(app_->folders, before);
}

TEST_F(AppCacheTest, UnifiedInboxOnlyWithTwoRealAccounts) {
  const std::vector<Folder> list = app::withStandardFolders({});
  struct Case {
    std::vector<std::string> accounts;
    bool unified;
  };
  for (const Case& c : std::vector<Case>{{{}, false},
                                         {{"a"}, false},
                                         {{"a", "demo"}, false},
                                         {{"demo", "a"}, false},
                                         {{"a", "b"}, true},
                                         {{"demo", "a", "b"}, true}}) {
    app_->accounts.clear();
    for (const std::string& id : c.accounts) app_->accounts.push_back(account(id));
    const std::vector<Folder> out = app_->withUnified(list);
    // Only two accounts other than "demo" add the unified inbox, and its position in the account
    // list does not matter.
    EXPECT_EQ(!out.empty() && out.front().ID == "unified", c.unified) << testing::PrintToString(c.accounts);
    EXPECT_EQ(out.size(), list.size() + (c.unified ? 1 : 0));
    // Feeding the output back in must not add a second unified entry.
    EXPECT_EQ(app_->withUnified(out).size(), out.size()) << "never twice";
  }
}

TEST_F(AppCacheTest, RemoteNamesComeFromTheAccountThatOwnsTheMessage) {
  saveFolders("a", {listed("INBOX"), listed("Sent Items", "sent"), listed("Receipts")});
  saveFolders("b", {listed("Inbox"), listed("已发送", "sent"), listed("Rechnungen")});
  ASSERT_TRUE(app_->applyCachedFolders("a"));
  struct Case {
    std::string account;
    std::string folder;
    std::string remote;
  };
  // An empty account means the active "a". Both "unified" and "" mean the inbox. A folder the
  // account's list lacks falls back to a default: "Archive" for archive, "Sent" for account "c",
  // which has no list. A custom or unknown ID passes through unchanged.
  for (const Case& c : std::vector<Case>{
           {"a", "inbox", "INBOX"},
           {"a", "sent", "Sent Items"},
           {"", "sent", "Sent Items"},
           {"b", "inbox", "Inbox"},
           {"b", "unified", "Inbox"},
           {"b", "", "Inbox"},
           {"b", "sent", "已发送"},
           {"b", "Rechnungen", "Rechnungen"},
           {"b", "archive", "Archive"},
           {"b", "junk", "junk"},
           {"c", "sent", "Sent"},
           {"a", "Unknown", "Unknown"},
       }) {
    EXPECT_EQ(app_->remoteForFolder(c.account, c.folder), c.remote) << c.account << " " << c.folder;
  }
}

TEST_F(AppCacheTest, RemoteNamesFallBackWithoutFolderLists) {
  // Without a store no folder lists can be read, so every answer here comes from the fallbacks.
  app_->store.reset();
  EXPECT_EQ(app_->remoteForFolder("a", "unified"), "INBOX");
  EXPECT_EQ(app_->remoteForFolder("a", ""), "INBOX");
  EXPECT_EQ(app_->remoteForFolder("b", "trash"), "Trash");
  EXPECT_EQ(app_->remoteForFolder("b", "Receipts"), "Receipts");
  // Both entries share the ID "trash"; the first has an empty remote name and the second has
  // "Deleted".
  app_->folders.push_back({"trash", "废纸篓", "trash-2", 0, "", ""});
  app_->folders.push_back({"trash", "废纸篓", "trash-2", 0, "", "Deleted"});
  EXPECT_EQ(app_->remoteForFolder("a", "trash"), "Deleted") << "a folder without a server name is passed over";
}

// A server folder named "all" or "starred" keeps its own messages: shown as "all" it would list every folder,
// as "starred" every flagged message.
TEST_F(AppCacheTest, CustomFoldersNamedLikeTheClientsViewsStayThemselves) {
  saveFolders("a", {listed("INBOX"), listed("all"), listed("starred")});
  ASSERT_TRUE(app_->applyCachedFolders("a"));
  // Server folders named "all" or "starred" get a "folder:" prefix, so their IDs cannot collide
  // with the client's own views.
  ASSERT_EQ(folderNamed("folder:all").Name, "all");
  ASSERT_EQ(folderNamed("folder:starred").Name, "starred");
  EXPECT_EQ(folderNamed("starred").Name, "星标邮件");
  EXPECT_EQ(app_->remoteForFolder("a", "folder:all"), "all");
  EXPECT_EQ(app_->remoteForFolder("a", "folder:starred"), "starred");
  EXPECT_EQ(app_->remoteForFolder("b", "folder:all"), "all") << "another account without a list";

  save("a", "inbox", {summary(1, true, true)});
  save("a", "folder:all", {summary(2)});
  save("a", "folder:starred", {summary(3)});
  app_->folder = "folder:all";
  EXPECT_TRUE(app_->loadCachedMessages("folder:all"));
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(app_->loadCachedMessages("folder:starred"));
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{3}));
  // The plain "starred" view lists only the flagged inbox row, UID 1, and not the rows stored
  // under the two custom folders.
  EXPECT_TRUE(app_->loadCachedMessages("starred"));
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{1}));
}

TEST_F(AppCacheTest, FolderOfAMessage) {
  Message m;
  m.Folder = "sent";
  app_->folder = "unified";
  // The message's own folder wins over the current one.
  EXPECT_EQ(app_->folderOf(m), "sent");
  m.Folder.clear();
  // An empty message folder falls back to the current folder, with "unified" and "" both giving
  // "inbox".
  EXPECT_EQ(app_->folderOf(m), "inbox");
  app_->folder = "Receipts";
  EXPECT_EQ(app_->folderOf(m), "Receipts");
  app_->folder = "";
  EXPECT_EQ(app_->folderOf(m), "inbox");
}

// ---- cached listing

TEST_F(AppCacheTest, AFolderShowsItsNewest200AndItsBadgeCountsThoseOnly) {
  // 250 inbox rows; unread: UIDs 10 and 20 (among the oldest 50) and 100, 200, 250 (among the newest 200).
  saveMany("a", "inbox", 1, 250, [](std::uint32_t uid) {
    return uid == 10 || uid == 20 || uid == 100 || uid == 200 || uid == 250;
  });
  saveMany("a", "sent", 1, 5, [](std::uint32_t) { return true; });
  saveMany("b", "inbox", 1, 5, [](std::uint32_t) { return true; });
  for (Folder& f : app_->folders) f.Unread = 99;
  app_->folder = "inbox";
  // The newest 200 of the 250 rows are UIDs 250 down to 51, since the date grows with the UID.
  // That leaves 100, 200 and 250 unread, giving a badge of 3; UIDs 10 and 20 are not counted.
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  ASSERT_EQ(app_->messages.size(), 200u);
  EXPECT_EQ(app_->messages.front().UID, 250u);
  EXPECT_EQ(app_->messages.back().UID, 51u);
  for (const Message& m : app_->messages) {
    EXPECT_EQ(m.Folder, "inbox");
    EXPECT_EQ(m.AccountID, "a");
  }
  EXPECT_EQ(app_->selected, 0);
  EXPECT_EQ(folderNamed("inbox").Unread, 3);
  // Only the loaded folder's badge is recomputed; every other folder keeps the 99 set above.
  EXPECT_EQ(folderNamed("sent").Unread, 99) << "other badges stay";
}

TEST_F(AppCacheTest, TheUnifiedInboxMergesAccountsAndCountsEveryUnreadInboxMessage) {
  // Builds the folder list the way a listed account does, with the unified entry added.
  app_->folders = app_->withUnified(app::withStandardFolders(listedFolders({listed("INBOX")})));
  saveMany("a", "inbox", 1, 150, [](std::uint32_t uid) { return uid <= 30; });     // 30 unread, all old
  // Every tenth UID from 1000 to 1099 is unread, giving 10.
  saveMany("b", "inbox", 1000, 100, [](std::uint32_t uid) { return uid % 10 == 0; });  // 10 unread
  saveMany("a", "sent", 5000, 10, [](std::uint32_t) { return true; });
  app_->folder = "unified";
  ASSERT_TRUE(app_->loadCachedMessages("unified"));
  ASSERT_EQ(app_->messages.size(), 200u);
  // All of b's rows (UIDs 1000 to 1099) are newer than a's, so they fill the first 100 places. a's
  // 150 down to 51 fill the other 100, which leaves a's 30 unread rows out of view.
  EXPECT_EQ(app_->messages.front().UID, 1099u);
  EXPECT_EQ(app_->messages.front().AccountID, "b");
  EXPECT_EQ(app_->messages.back().AccountID, "a");
  EXPECT_EQ(app_->messages.back().UID, 51u);
  for (const Message& m : app_->messages) EXPECT_EQ(m.Folder, "inbox");
  // 30 unread rows from a plus 10 from b give 40.
  EXPECT_EQ(folderNamed("inbox").Unread, 40) << "every unread inbox row of both accounts, not just the shown ones";
  EXPECT_EQ(folderNamed("unified").Unread, 0);
}

TEST_F(AppCacheTest, StarredShowsFlaggedMailOfEveryFolderAndLeavesTheBadges) {
  save("a", "inbox", {summary(1, false, true), summary(2, false, false)});
  save("a", "sent", {summary(3, false, true)});
  save("b", "inbox", {summary(4, false, true)});
  for (Folder& f : app_->folders) f.Unread = 7;
  const std::vector<Folder> before = app_->folders;
  app_->folder = "starred";
  ASSERT_TRUE(app_->loadCachedMessages("starred"));
  // Only the active account "a" contributes, so b's flagged UID 4 is left out. UID 2 is unflagged.
  // The rest are newest first: 3, then 1.
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(app_->messages[0].Folder, "sent");
  EXPECT_EQ(app_->messages[1].Folder, "inbox");
  EXPECT_EQ(app_->folders, before);
}

TEST_F(AppCacheTest, DraftsListTheActiveAccountsSafeDrafts) {
  for (const auto& [id, accountID, saved] : std::vector<std::tuple<std::string, std::string, std::int64_t>>{
           {"d-1", "a", 1}, {"d-2", "b", 4}, {"../..", "a", 5}, {"d-3", "a", 3}}) {
    store::Draft d;
    d.ID = id;
    d.AccountID = accountID;
    d.Subject = "draft " + id;
    d.UpdatedAt = base::Time::fromUnix(1'700'000'000 + saved);
    ASSERT_FALSE(app_->store->SaveDraft(ctx_, d));
  }
  for (Folder& f : app_->folders) f.Unread = 7;
  app_->folder = "drafts";
  ASSERT_TRUE(app_->loadCachedMessages("drafts"));
  std::vector<std::string> ids;
  for (const Message& m : app_->messages) ids.push_back(m.ID);
  // b's draft and the "../.." one are left out, and the rest are ordered by UpdatedAt, newest
  // first: d-3 (3) before d-1 (1). Each ID gets the "draft:" prefix.
  EXPECT_EQ(ids, (std::vector<std::string>{"draft:d-3", "draft:d-1"}));
  EXPECT_EQ(folderNamed("drafts").Unread, 7);
  EXPECT_EQ(app_->selected, 0);
}

TEST_F(AppCacheTest, AnEmptyFolderShowsNothingAndReturnsFalse) {
  save("a", "inbox", {summary(1)});
  app_->folder = "inbox";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  app_->folder = "sent";
  EXPECT_FALSE(app_->loadCachedMessages("sent"));
  EXPECT_TRUE(app_->messages.empty());
  // With no rows, selected is -1 rather than 0, and the folder's badge drops to 0.
  EXPECT_EQ(app_->selected, -1);
  EXPECT_EQ(folderNamed("sent").Unread, 0);
}

TEST_F(AppCacheTest, NothingForTheDemoAccountOrWithoutACache) {
  // The demo app starts with its own messages and is given the real store; it must still not load
  // from it.
  auto demo = app::newApp(shell_, true);
  demo->store = app_->store;
  const std::vector<Message> before = demo->messages;
  ASSERT_FALSE(before.empty());
  EXPECT_FALSE(demo->loadCachedMessages("inbox"));
  EXPECT_EQ(demo->messages, before);

  save("a", "inbox", {summary(1)});
  app_->accounts.clear();
  EXPECT_FALSE(app_->loadCachedMessages("inbox")) << "no account";
  app_->accounts = {account("a")};
  app_->store.reset();
  EXPECT_FALSE(app_->loadCachedMessages("inbox")) << "no cache";
  // The earlier "no account" call also left the list empty, so nothing from the store shows up
  // here.
  EXPECT_TRUE(app_->messages.empty());
}

TEST_F(AppCacheTest, TheActiveAccountIsTheFirstWhenTheSavedOneIsGone) {
  save("b", "inbox", {summary(5)});
  app_->accounts = {account("b"), account("a")};
  // "gone" is in no account, so the first account in the list, "b", is used.
  app_->activeAccount = "gone";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  EXPECT_EQ(app_->messages.front().AccountID, "b");
}

// A star or a move on a row left over from another folder would act on the same UID in the wrong folder.
TEST_F(AppCacheTest, AFailedReadOfAnotherFolderEmptiesTheList) {
  save("a", "inbox", {summary(1), summary(2)});
  for (const char* folderID : {"sent", "drafts"}) {
    app_->folder = "inbox";
    ASSERT_TRUE(app_->loadCachedMessages("inbox"));
    // A cache whose reads fail, in place of the working one.
    auto cache = app_->store;
    // A second store, opened and closed at once, makes every read fail.
    auto broken = store::Store::Open(ctx_, dir_.sub("broken"));
    ASSERT_TRUE(broken) << broken.error();
    app_->store = std::move(*broken);
    ASSERT_FALSE(app_->store->Close());
    app_->folder = folderID;
    EXPECT_FALSE(app_->loadCachedMessages(folderID));
    // A read failure on another folder empties the list, for drafts as for a regular folder.
    EXPECT_TRUE(app_->messages.empty()) << folderID;
    EXPECT_EQ(app_->selected, -1);
    app_->store = cache;
  }
}

TEST_F(AppCacheTest, AFailedReloadOfTheSameFolderKeepsItsRows) {
  save("a", "inbox", {summary(1), summary(2)});
  app_->folder = "inbox";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  app_->selectRow(1);
  // A failure while reloading the folder already shown keeps its rows and the selected row.
  ASSERT_FALSE(app_->store->Close());
  EXPECT_FALSE(app_->loadCachedMessages("inbox"));
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(app_->selected, 1);
}

TEST_F(AppCacheTest, AFailedDraftsReadOfAnotherFolderEmptiesTheListToo) {
  save("a", "inbox", {summary(1)});
  app_->folder = "inbox";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  // The store is closed while the inbox is shown, so the drafts read that follows fails.
  ASSERT_FALSE(app_->store->Close());
  app_->folder = "drafts";
  EXPECT_FALSE(app_->loadCachedMessages("drafts"));
  EXPECT_TRUE(app_->messages.empty());
}

// New mail arrives above the message being read: the reading pane must stay on it.
TEST_F(AppCacheTest, ReloadingTheSameFolderKeepsTheCursorOnItsMessage) {
  save("a", "inbox", {summary(10), summary(20), summary(30)});
  app_->folder = "inbox";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  app_->selectRow(1);
  ASSERT_EQ(app_->messages[1].UID, 20u);
  // The new UIDs 40 and 50 sort above the selected UID 20, which moves from index 1 to index 3.
  save("a", "inbox", {summary(40), summary(50)});
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  EXPECT_EQ(uids(), (std::vector<std::uint32_t>{50, 40, 30, 20, 10}));
  EXPECT_EQ(app_->selected, 3);
  ASSERT_TRUE(app_->cursor.has_value());
  EXPECT_EQ(app_->cursor->UID, 20u);
}

// Whether the cursor stays on its message decides which message the reading pane shows (and marks read).
TEST_F(AppCacheTest, AnotherListStartsAtItsFirstRow) {
  save("a", "inbox", {summary(10), summary(20), summary(30)});
  save("a", "sent", {summary(1), summary(2), summary(3)});
  // b's inbox uses the same UIDs as a's, so the cursor must not be kept on UID alone. Row 2 (UID
  // 10) exists in both lists, yet the result must be row 0.
  save("b", "inbox", {summary(10), summary(20), summary(30)});
  for (const auto& [accountID, folderID] : std::vector<std::pair<std::string, std::string>>{{"a", "sent"}, {"b", "inbox"}}) {
    app_->activeAccount = "a";
    app_->folder = "inbox";
    ASSERT_TRUE(app_->loadCachedMessages("inbox"));
    app_->selectRow(2);
    app_->activeAccount = accountID;
    app_->folder = folderID;
    ASSERT_TRUE(app_->loadCachedMessages(folderID));
    EXPECT_EQ(app_->selected, 0) << accountID << " " << folderID;
    ASSERT_TRUE(app_->cursor.has_value());
    // The cursor follows the first row of the new list, with the account and folder of that list.
    EXPECT_EQ(app_->cursor->UID, app_->messages.front().UID);
    EXPECT_EQ(app_->cursor->AccountID, accountID);
    EXPECT_EQ(app_->cursor->Folder, folderID);
  }
}

TEST_F(AppCacheTest, HostileCachedRowsBecomeSafeListEntries) {
  mail::MessageSummary forged = summary(7);
  // A cached Message-ID with the "draft:" prefix must not make the row a draft.
  forged.MessageID = "draft:../..";
  // This row has only a UID: an empty Message-ID, subject and sender.
  mail::MessageSummary empty;
  empty.UID = 8;
  mail::MessageSummary huge = summary(9);
  // A 200'000-character subject followed by two extra bytes, used as they stand.
  huge.Subject = std::string(200'000, 'x') + "\xff\xfe";
  huge.From = {"\xc3", ""};
  save("a", "inbox", {forged, empty, huge});
  app_->folder = "inbox";
  ASSERT_TRUE(app_->loadCachedMessages("inbox"));
  ASSERT_EQ(app_->messages.size(), 3u);
  for (const Message& m : app_->messages) {
    EXPECT_FALSE(m.ID.starts_with("draft:")) << m.ID;
    EXPECT_EQ(m.Folder, "inbox");
  }
  const auto byUID = [&](std::uint32_t uid) {
    return *std::find_if(app_->messages.begin(), app_->messages.end(), [&](const Message& m) { return m.UID == uid; });
  };
  // Rows whose Message-ID is refused or empty get an ID built from the account and UID, here "a#7"
  // and "a#8".
  EXPECT_EQ(byUID(7).ID, "a#7");
  EXPECT_EQ(byUID(8).ID, "a#8");
  EXPECT_EQ(byUID(8).FromName, "未知发件人");
  // The subject is kept whole at 200'002 bytes, and the sender name stays exactly as cached.
  EXPECT_EQ(byUID(9).Subject.size(), 200'002u);
  EXPECT_EQ(byUID(9).FromName, "\xc3");
}

}  // namespace
