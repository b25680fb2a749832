// Removing an account: everything of it goes (rows, index entries, item directories) in short steps, the
// outbox first; its writes are refused and its rows hidden from the moment it is retired, also against a
// writer on another thread; a removal cut short is finished after reopening.
#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "store_fixture.h"

namespace {

using storetest::StoreTest;
using storetest::summary;
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::vector<mail::MessageSummary> summaries(std::uint32_t first, std::uint32_t n, const std::string& subject) {
  std::vector<mail::MessageSummary> list;
  for (std::uint32_t uid = first; uid < first + n; ++uid) {
    list.push_back(summary(uid, subject + " " + std::to_string(uid)));
  }
  return list;
}

class AccountRemovalTest : public StoreTest {
 protected:
  // An account with `messages` inbox messages (each with a body), two sent ones, folders, two drafts and two
  // outbox items, each draft and item with a file in its own directory.
  void fill(const std::string& account, std::uint32_t messages) {
    save(account, "inbox", summaries(1, messages, "report of " + account));
    save(account, "sent", summaries(1, 2, "sent by " + account));
    for (std::uint32_t uid = 1; uid <= messages; ++uid) {
      ASSERT_FALSE(store_->SaveBody(ctx_, account, "inbox", uid, "body text of " + account, ""));
    }
    ASSERT_FALSE(store_->SaveFolders(ctx_, account, {{"inbox", "Inbox", "", "INBOX", "", 0, 1}}));
    for (int i = 1; i <= 2; ++i) {
      store::Draft draft{.ID = "d-" + account + std::to_string(i), .AccountID = account, .Subject = "draft"};
      auto draftDir = store_->DraftDir(draft.ID);
      ASSERT_TRUE(draftDir) << draftDir.error();
      writeFile(fs::path(*draftDir) / "01-a.txt", "draft attachment");
      draft.AttachmentPaths = {(fs::path(*draftDir) / "01-a.txt").string()};
      ASSERT_FALSE(store_->SaveDraft(ctx_, draft));

      store::OutboxItem item{.ID = "q-" + account + std::to_string(i), .AccountID = account, .Payload = "{}"};
      auto itemDir = store_->OutboxDir(item.ID);
      ASSERT_TRUE(itemDir) << itemDir.error();
      writeFile(fs::path(*itemDir) / "01-b.txt", "queued attachment");
      ASSERT_FALSE(store_->Enqueue(ctx_, item));
    }
  }

  [[nodiscard]] std::int64_t rowsOf(const std::string& account) const {
    std::int64_t total = 0;
    for (const char* table : {"messages", "folders", "drafts", "outbox"}) {
      total += count(fmt::format("SELECT count(*) FROM {} WHERE account_id = '{}'", table, account));
    }
    return total;
  }
  [[nodiscard]] bool itemDirectoriesOf(const std::string& account) const {
    const fs::path cache = dir_.sub("cache");
    for (const char* n : {"1", "2"}) {
      if (fs::exists(cache / "drafts" / ("d-" + account + n)) || fs::exists(cache / "outbox" / ("q-" + account + n))) {
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] std::int64_t indexRows() const { return count("SELECT count(*) FROM messages_fts"); }
};

TEST_F(AccountRemovalTest, RemovalLeavesNothingOfTheAccountAndEverythingOfTheOthers) {
  fill("a", 50);
  fill("b", 3);
  // A draft whose copies could not be written keeps the paths of the user's own files: those stay.
  const std::string own = dir_.sub("own-file.txt");
  writeFile(own, "the user's file");
  store::Draft kept{.ID = "d-own", .AccountID = "a", .AttachmentPaths = {own}};
  ASSERT_FALSE(store_->SaveDraft(ctx_, kept));
  const std::int64_t rowsOfB = rowsOf("b");
  EXPECT_EQ(store_->CachedAccounts(ctx_).value_or(std::vector<std::string>{}), (std::vector<std::string>{"a", "b"}));

  ASSERT_FALSE(store_->DeleteAccount(ctx_, "a"));

  EXPECT_EQ(rowsOf("a"), 0);
  EXPECT_EQ(store_->CachedAccounts(ctx_).value_or(std::vector<std::string>{"<error>"}), std::vector<std::string>{"b"});
  EXPECT_FALSE(itemDirectoriesOf("a"));
  EXPECT_EQ(rowsOf("b"), rowsOfB);
  EXPECT_TRUE(itemDirectoriesOf("b"));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(indexRows(), count("SELECT count(*) FROM messages"));
  EXPECT_EQ(store_->RetiredAccounts(ctx_).value_or(std::vector<std::string>{"<error>"}), std::vector<std::string>{});
  // The ID is free again: the same address added anew caches as any account.
  save("a", "inbox", {summary(7, "again")});
  EXPECT_EQ(uids(store_->Messages(ctx_, "a", "inbox", 0)), std::vector<std::uint32_t>{7});
}

TEST_F(AccountRemovalTest, DeletionComesInShortStepsOutboxFirstWithOtherCallsInBetween) {
  fill("a", 3000);
  fill("b", 3);
  ASSERT_FALSE(store_->RetireAccount(ctx_, "a"));

  // The first step takes the queued mail and nothing else: from then on it cannot be sent.
  auto first = store_->RemoveRetiredBatch(ctx_, "a");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(*first);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE account_id = 'a'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE account_id = 'a'"), 3002);
  EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE account_id = 'a'"), 2);

  int steps = 1;
  std::int64_t left = count("SELECT count(*) FROM messages WHERE account_id = 'a'");
  for (;;) {
    auto done = store_->RemoveRetiredBatch(ctx_, "a");
    ASSERT_TRUE(done) << done.error();
    ++steps;
    if (*done) break;
    // Each step takes a part only, and the other account works on in between.
    const std::int64_t now = count("SELECT count(*) FROM messages WHERE account_id = 'a'");
    EXPECT_LE(now, left);
    left = now;
    ASSERT_FALSE(store_->SetSeen(ctx_, "b", "inbox", 1, steps % 2 == 0));
  }
  EXPECT_GT(steps, 4);
  EXPECT_EQ(rowsOf("a"), 0);
  EXPECT_FALSE(itemDirectoriesOf("a"));
  EXPECT_EQ(indexRows(), count("SELECT count(*) FROM messages"));
}

TEST_F(AccountRemovalTest, ARetiredAccountIsRefusedEveryWriteAndLeftOutOfEveryRead) {
  fill("a", 5);
  fill("b", 5);
  ASSERT_FALSE(store_->RetireAccount(ctx_, "a"));

  store::Draft draft{.ID = "d-new", .AccountID = "a"};
  store::Draft existingDraft{.ID = "d-a1", .AccountID = "a", .Subject = "changed"};
  store::OutboxItem item{.ID = "q-new", .AccountID = "a"};
  struct Case {
    const char* expected;
    std::function<base::Error(const std::string& account)> write;
  };
  const Case cases[] = {
      {"store: save messages: account removed",
       [&](const std::string& a) { return store_->SaveSummaries(ctx_, a, "inbox", {summary(99, "late")}); }},
      {"store: save messages: account removed",  // a re-sync of rows that are still there
       [&](const std::string& a) { return store_->SaveSummaries(ctx_, a, "inbox", {summary(1, "late")}); }},
      {"store: save folders: account removed",
       [&](const std::string& a) { return store_->SaveFolders(ctx_, a, {{"sent", "Sent", "", "Sent", "", 0, 0}}); }},
      {"store: save body: account removed",
       [&](const std::string& a) { return store_->SaveBody(ctx_, a, "inbox", 2, "x", ""); }},
      {"store: set seen: account removed",
       [&](const std::string& a) { return store_->SetSeen(ctx_, a, "inbox", 3, false); }},
      {"store: set flagged: account removed",
       [&](const std::string& a) { return store_->SetFlagged(ctx_, a, "inbox", 3, true); }},
      {"store: move message: account removed",
       [&](const std::string& a) { return store_->MoveMessage(ctx_, a, "inbox", 4, "archive"); }},
      {"store: save draft: account removed",
       [&](const std::string& a) {
         draft.AccountID = a;
         draft.ID = "d-new-" + a;
         return store_->SaveDraft(ctx_, draft);
       }},
      {"store: save draft: account removed",
       [&](const std::string& a) {
         existingDraft.AccountID = a;
         existingDraft.ID = "d-" + a + "1";
         return store_->SaveDraft(ctx_, existingDraft);
       }},
      {"store: enqueue: account removed",
       [&](const std::string& a) {
         item.AccountID = a;
         item.ID = "q-new-" + a;
         return store_->Enqueue(ctx_, item);
       }},
      {"store: update outbox: account removed",
       [&](const std::string& a) { return store_->MarkOutboxAttempt(ctx_, "q-" + a + "1", 1, "x", base::Time()); }},
  };
  for (const Case& c : cases) {
    const base::Error refused = c.write("a");
    EXPECT_EQ(refused.message(), c.expected);
    EXPECT_TRUE(base::is(refused, store::ErrAccountRemoved())) << c.expected;
    EXPECT_FALSE(c.write("b")) << c.expected;  // the same write for a live account goes through
  }
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE account_id = 'a' AND (uid = 99 OR subject = 'late' OR "
                  "folder = 'archive' OR flagged = 1 OR body_text = 'x')"),
            0);

  // Nothing of it shows while its rows are still there: not in the unified inbox, its count, search, its
  // folders and lists, the drafts, nor the outbox that would send it.
  const auto accountsOf = [](const auto& rows) {
    std::set<std::string> ids;
    for (const auto& row : rows.value_or(std::decay_t<decltype(*rows)>{})) ids.insert(row.AccountID);
    return ids;
  };
  EXPECT_EQ(accountsOf(store_->Messages(ctx_, "", "", 0)), std::set<std::string>{"b"});
  EXPECT_EQ(accountsOf(store_->Messages(ctx_, "", "all", 0)), std::set<std::string>{"b"});
  EXPECT_EQ(accountsOf(store_->Messages(ctx_, "a", "inbox", 0)), std::set<std::string>{});
  EXPECT_EQ(store_->CountUnread(ctx_, "").value_or(-1), store_->CountUnread(ctx_, "b").value_or(-2));
  EXPECT_EQ(store_->CountUnread(ctx_, "a").value_or(-1), 0);
  for (const char* query : {"report of", "re", "body text"}) {  // index, substring scan, plain-text bodies
    EXPECT_EQ(accountsOf(store_->Search(ctx_, "", query, 0)), std::set<std::string>{"b"}) << query;
    EXPECT_EQ(accountsOf(store_->Search(ctx_, "a", query, 0)), std::set<std::string>{}) << query;
  }
  EXPECT_EQ(store_->Folders(ctx_, "a").value_or(std::vector<store::Folder>(1)).size(), 0u);
  EXPECT_EQ(accountsOf(store_->Drafts(ctx_, "")), std::set<std::string>{"b"});
  EXPECT_EQ(accountsOf(store_->Outbox(ctx_)), std::set<std::string>{"b"});
  EXPECT_EQ(store_->CachedAccounts(ctx_).value_or(std::vector<std::string>{"<error>"}), std::vector<std::string>{"b"});
}

// A sync of the account on another thread races the removal: each of its writes either landed before the
// retire mark (and is deleted with the rest) or is refused; none comes back afterwards.
TEST_F(AccountRemovalTest, AWriterOnAnotherThreadCannotPutRowsBackBehindTheRemoval) {
  fill("a", 200);
  std::atomic<int> written{0};
  base::Error refusal;
  std::thread sync([&] {
    for (std::uint32_t next = 1000;; next += 50) {
      base::Error err = store_->SaveSummaries(ctx_, "a", "inbox", summaries(next, 50, "racing"));
      if (!err) err = store_->SaveBody(ctx_, "a", "inbox", next, "racing body", "");
      if (err) {
        refusal = err;
        return;
      }
      ++written;
    }
  });
  while (written.load() < 2) std::this_thread::yield();
  ASSERT_FALSE(store_->RetireAccount(ctx_, "a"));
  sync.join();  // its next write after the mark is refused, whatever it was doing
  EXPECT_TRUE(base::is(refusal, store::ErrAccountRemoved())) << refusal;

  for (;;) {
    auto done = store_->RemoveRetiredBatch(ctx_, "a");
    ASSERT_TRUE(done) << done.error();
    if (*done) break;
  }
  EXPECT_EQ(rowsOf("a"), 0);
  EXPECT_EQ(indexRows(), 0);
}

// The program ends in the middle of a removal (a child process that exits without closing the store):
// the next run still hides and refuses the account, lists it as unfinished, and finishes it.
TEST_F(AccountRemovalTest, ARemovalCutShortIsFinishedAfterReopening) {
  fill("a", 600);
  fill("b", 2);
  store_.reset();
  const std::string dir = dir_.sub("cache");
  const int status = storetest::inChild([&] {
    auto opened = store::Store::Open(base::Context(), dir, &storetest::fixedNow);
    if (!opened) return 2;
    store::Store& s = **opened;
    if (s.RetireAccount(base::Context(), "a")) return 3;
    for (int step = 0; step < 3; ++step) {
      if (!s.RemoveRetiredBatch(base::Context(), "a")) return 4;
    }
    ::_exit(0);  // no close, no destructors: as if the process were killed here
  });
  ASSERT_EQ(status, 0);
  reopen();
  ASSERT_GT(rowsOf("a"), 0);  // the removal really was cut short

  EXPECT_EQ(store_->RetiredAccounts(ctx_).value_or(std::vector<std::string>{}), std::vector<std::string>{"a"});
  EXPECT_TRUE(uids(store_->Messages(ctx_, "a", "inbox", 0)).empty());
  EXPECT_TRUE(base::is(store_->SaveSummaries(ctx_, "a", "inbox", {summary(1, "back")}), store::ErrAccountRemoved()));

  ASSERT_FALSE(store_->FinishRemovals(ctx_));
  EXPECT_EQ(rowsOf("a"), 0);
  EXPECT_FALSE(itemDirectoriesOf("a"));
  EXPECT_GT(rowsOf("b"), 0);
  EXPECT_EQ(store_->RetiredAccounts(ctx_).value_or(std::vector<std::string>{"<error>"}), std::vector<std::string>{});
}

TEST_F(AccountRemovalTest, StepsOfAnEndedContextStopWithoutLosingTheMark) {
  fill("a", 20);
  ASSERT_FALSE(store_->RetireAccount(ctx_, "a"));
  const base::Context ended = ctx_.withCancel();
  ended.cancel();
  EXPECT_TRUE(base::is(store_->DeleteAccount(ended, "a"), base::ErrCanceled()));
  EXPECT_EQ(store_->RetiredAccounts(ctx_).value_or(std::vector<std::string>{}), std::vector<std::string>{"a"});
  EXPECT_FALSE(store_->DeleteAccount(ctx_, ""));  // no account: nothing to do
  EXPECT_EQ(store_->RetireAccount(ctx_, "").message(), "store: retire account: no account ID");
}

TEST_F(StoreTest, DraftDirectoriesLieUnderTheCacheAndRefuseUnsafeIDs) {
  auto path = store_->DraftDir("d-17");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (fs::path(dir_.sub("cache")) / "drafts" / "d-17").string());
  EXPECT_TRUE(fs::is_directory(*path));
  for (const char* unsafe : {"", ".", "..", "../x", "a/b", "c:d", "a\\b"}) {
    auto refused = store_->DraftDir(unsafe);
    ASSERT_FALSE(refused) << unsafe;
    EXPECT_EQ(refused.error().message(), "store: draft ID has unsafe characters");
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_.sub("cache")) / "x"));
}

}  // namespace
