// Faults with real database files: a closed store, another process holding the write lock, a writer killed
// in the middle of a batch, many threads at once, and hostile text in every column and query.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "base/text.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;
using storetest::summary;

TEST_F(StoreTest, EveryOperationNamesItsStepWhenItFails) {
  // With the store closed first, every public operation must fail with an error that says which
  // step failed and still matches ErrDatabaseClosed through the wrapping. The call only checks
  // that Close reports no error of its own.
  ASSERT_FALSE(store_->Close());
  store::Draft draft{.ID = "d-1"};
  store::OutboxItem item{.ID = "o-1"};
  struct Case {
    const char* expected;
    std::function<base::Error()> call;
  };
  // Turns a value-or-error result into a plain base::Error: an empty one when the call succeeded.
  // A call that wrongly succeeds therefore fails the message comparison instead of crashing on
  // error().
  auto errorOf = [](const auto& result) { return result ? base::Error() : result.error(); };
  // The expected text names the failing step rather than the method: RemoveRetiredBatch reports
  // "delete account" and FinishRemovals reports "load retired accounts".
  const Case cases[] = {
      {"store: save folders: database is closed", [&] { return store_->SaveFolders(ctx_, "a", {}); }},
      {"store: load folders: database is closed", [&] { return errorOf(store_->Folders(ctx_, "a")); }},
      {"store: save messages: database is closed", [&] { return store_->SaveSummaries(ctx_, "a", "inbox", {summary(1, "")}); }},
      {"store: load messages: database is closed", [&] { return errorOf(store_->Messages(ctx_, "a", "", 0)); }},
      {"store: save body: database is closed", [&] { return store_->SaveBody(ctx_, "a", "inbox", 1, "", ""); }},
      {"store: load body: database is closed", [&] { return errorOf(store_->Body(ctx_, "a", "inbox", 1)); }},
      {"store: set seen: database is closed", [&] { return store_->SetSeen(ctx_, "a", "inbox", 1, true); }},
      {"store: set flagged: database is closed", [&] { return store_->SetFlagged(ctx_, "a", "inbox", 1, true); }},
      {"store: move message: database is closed", [&] { return store_->MoveMessage(ctx_, "a", "inbox", 1, "x"); }},
      {"store: count unread: database is closed", [&] { return errorOf(store_->CountUnread(ctx_, "")); }},
      {"store: delete account: database is closed", [&] { return store_->DeleteAccount(ctx_, "a"); }},
      {"store: retire account: database is closed", [&] { return store_->RetireAccount(ctx_, "a"); }},
      {"store: delete account: database is closed", [&] { return errorOf(store_->RemoveRetiredBatch(ctx_, "a")); }},
      {"store: load retired accounts: database is closed", [&] { return errorOf(store_->RetiredAccounts(ctx_)); }},
      {"store: load retired accounts: database is closed", [&] { return store_->FinishRemovals(ctx_); }},
      {"store: search: database is closed", [&] { return errorOf(store_->Search(ctx_, "", "long query", 0)); }},
      {"store: save draft: database is closed", [&] { return store_->SaveDraft(ctx_, draft); }},
      {"store: load draft: database is closed", [&] { return errorOf(store_->Draft(ctx_, "d-1", draft)); }},
      {"store: load drafts: database is closed", [&] { return errorOf(store_->Drafts(ctx_, "")); }},
      {"store: delete draft: database is closed", [&] { return store_->DeleteDraft(ctx_, "d-1"); }},
      {"store: enqueue: database is closed", [&] { return store_->Enqueue(ctx_, item); }},
      {"store: load outbox: database is closed", [&] { return errorOf(store_->Outbox(ctx_)); }},
      {"store: update outbox: database is closed",
       [&] { return store_->MarkOutboxAttempt(ctx_, "o-1", 1, "x", base::Time()); }},
      {"store: remove outbox item: database is closed", [&] { return store_->RemoveOutbox(ctx_, "o-1"); }},
  };
  // Each case is checked two ways: by the exact message text, and by base::is, which must still
  // find ErrDatabaseClosed beneath the "store: <step>:" prefix.
  for (const Case& c : cases) {
    const base::Error err = c.call();
    EXPECT_EQ(err.message(), c.expected);
    EXPECT_TRUE(base::is(err, store::ErrDatabaseClosed())) << c.expected;
  }
  // An ended context is reported as such, wrapped the same way.
  reopen();
  const base::Context ended = ctx_.withCancel();
  // The context is canceled before SetSeen runs. Its error must be wrapped with the step name and
  // still match base::ErrCanceled.
  ended.cancel();
  const base::Error err = store_->SetSeen(ended, "a", "inbox", 1, true);
  EXPECT_EQ(err.message(), "store: set seen: context canceled");
  EXPECT_TRUE(base::is(err, base::ErrCanceled()));
}

// Another process that takes the write lock of the database and keeps it until told to let go.
class LockHolder final {
 public:
  // Forks a child that opens the database and runs BEGIN IMMEDIATE, which takes SQLite's write
  // lock while readers can still read. The parent blocks until the child signals on ready_, so no
  // test runs before the lock is held. Child exit codes 2 to 4 mark which of its steps failed.
  explicit LockHolder(const std::string& path) {
    // ready_ carries one byte from child to parent. release_ carries one byte from parent to
    // child. Without both pipes the helper cannot work, so the process aborts.
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      sqlite3* db = nullptr;
      // The child ends through _exit so that it skips the atexit handlers and stdio flushing it
      // inherited from the test process.
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(2);
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(3);
      char c = 'x';
      if (::write(ready_[1], &c, 1) != 1) ::_exit(4);
      (void)::read(release_[0], &c, 1);  // returns when the parent writes or goes away
      // The ROLLBACK ends the immediate transaction and frees the write lock before the child
      // exits.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(0);
    }
    char c = 0;
    // Any result other than exactly one byte is recorded as a failure, and the test continues.
    if (::read(ready_[0], &c, 1) != 1) ADD_FAILURE() << "the lock holder did not start";
  }
  // Safe to call twice: pid_ is reset to 0 after the first call, so the destructor's call returns
  // early. The byte wakes the child's read. waitpid then reaps the child, so the lock is already
  // gone when release returns.
  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)::write(release_[1], &c, 1);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  // Releases the lock before closing all four pipe ends, so a holder that was never released
  // cannot outlive the test.
  ~LockHolder() {
    release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) ::close(fd);
  }

 private:
  int ready_[2]{};
  int release_[2]{};
  // The child's pid while it runs. It is 0 before the fork takes effect and after release, which
  // makes release a no-op.
  pid_t pid_ = 0;
};

TEST_F(StoreTest, AnotherProcessHoldingTheWriteLock) {
  // This row is written before the lock is taken, so the read below has something to return while
  // the writer holds the lock.
  save("acc", "inbox", {summary(1, "before the lock")});
  LockHolder holder(databasePath());

  // Readers are not blocked by the writer.
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 0)), (std::vector<std::uint32_t>{1}));

  // A time limit shorter than the busy limit ends the wait with the context's error.
  base::Error err = store_->SaveSummaries(ctx_.withTimeout(std::chrono::milliseconds(200)), "acc", "inbox",
                                          {summary(2, "timed out")});
  // The 200 ms deadline expires while the save waits on the lock. The error carries the deadline
  // error, not SQLite's busy error.
  EXPECT_EQ(err.message(), "store: save messages: context deadline exceeded");
  EXPECT_TRUE(base::is(err, base::ErrDeadlineExceeded()));

  // Unlike the case with the ended context, this context is canceled 100 ms into a wait that has
  // already started. This checks that cancellation interrupts a statement that is blocked on the
  // lock.
  const base::Context cancelable = ctx_.withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelable.cancel();
  });
  err = store_->SetSeen(cancelable, "acc", "inbox", 1, true);
  // The thread is joined before the assertions so that it cannot outlive the cancelable context it
  // captured.
  canceller.join();
  EXPECT_EQ(err.message(), "store: set seen: context canceled");

  // Without a time limit the statement waits out the busy limit and then fails cleanly.
  err = store_->SetFlagged(ctx_, "acc", "inbox", 1, true);
  EXPECT_EQ(err.message(), "store: set flagged: database is locked");
  // The underlying SQLite failure stays reachable through the wrapping. Its primary result code
  // must be SQLITE_BUSY.
  const auto* failure = base::as<store::SqliteFailure>(err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->primary(), SQLITE_BUSY);

  // Once the lock is released, writes succeed again. The count of 0 shows that the failed SetSeen
  // and SetFlagged left no change behind.
  holder.release();
  save("acc", "inbox", {summary(2, "after the lock")});
  EXPECT_EQ(uids(store_->Messages(ctx_, "acc", "inbox", 0)), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE seen = 1 OR flagged = 1"), 0);
}

// The lock is released 500 ms after the save starts waiting. The save must finish with no error
// and exactly one stored row.
TEST_F(StoreTest, AWriterWaitsForALockThatIsReleased) {
  LockHolder holder(databasePath());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.release();
  });
  // Starts while the lock is held; succeeds once it is let go, well within the busy limit.
  const base::Error err = store_->SaveSummaries(ctx_, "acc", "inbox", {summary(1, "waited")});
  // Joining first guarantees the lock was released before the results are checked.
  releaser.join();
  EXPECT_FALSE(err) << err;
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
}

// Batch n holds UIDs n*300 through n*300+299, so uid / 300 recovers the batch number. For example,
// UIDs 600 to 899 are batch 2.
constexpr std::uint32_t kBatch = 300;

std::vector<mail::MessageSummary> batch(std::uint32_t number) {
  std::vector<mail::MessageSummary> out;
  for (std::uint32_t i = 0; i < kBatch; ++i) {
    // Each subject mixes multi-byte UTF-8 with the batch and row numbers, and each preview is 150
    // bytes, so every batch is a sizable write.
    mail::MessageSummary s = summary(number * kBatch + i, "batch " + std::to_string(number) + " 第" +
                                                              std::to_string(i) + "封 lorem ipsum dolor sit amet");
    s.Preview = std::string(150, 'p');
    out.push_back(std::move(s));
  }
  return out;
}

TEST_F(StoreTest, WriterKilledInTheMiddleOfABatchLeavesWholeBatches) {
  // Dropping this process's store leaves only the child writers connected while they are killed.
  // The checks below use raw().
  store_.reset();  // the children write; this process only checks
  // The fixed seed makes the sequence of kill delays the same on every run.
  std::mt19937 random(20240611);
  std::uint32_t next = 0;
  for (int round = 0; round < 12; ++round) {
    int committed[2];
    ASSERT_EQ(::pipe(committed), 0);
    const pid_t pid = ::fork();
    // The child opens its own store on the same cache directory and saves batches from next onward
    // until it is killed. After each save returns without error, it writes one byte. Exit codes 2
    // to 4 mean it stopped on its own, which the WIFSIGNALED check reports.
    if (pid == 0) {
      auto s = store::Store::Open(base::Context(), dir_.sub("cache"));
      if (!s) ::_exit(2);
      for (std::uint32_t n = next;; ++n) {
        if ((*s)->SaveSummaries(base::Context(), "acc", "inbox", batch(n))) ::_exit(3);
        const char c = 'c';
        if (::write(committed[1], &c, 1) != 1) ::_exit(4);
      }
    }
    ::close(committed[1]);
    // Let the writer commit once, then kill it at a random moment of the following batches.
    char c = 0;
    // Blocks until at least one batch of this round has committed.
    ASSERT_EQ(::read(committed[0], &c, 1), 1) << "the writer did not get going";
    // A random delay of 0 to 80 ms places the kill at a different point in a later batch each
    // round.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 80)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    // The count starts at 1 for the byte already read. The loop then drains the bytes of commits
    // made before the kill and ends at EOF, because both write ends are closed by then.
    std::uint32_t reported = 1;
    while (::read(committed[0], &c, 1) == 1) ++reported;
    ::close(committed[0]);

    auto db = raw();
    auto integrity = db->query(ctx_, "PRAGMA integrity_check");
    ASSERT_TRUE(integrity) << integrity.error();
    // integrity_check returns a single "ok" row on a sound file.
    EXPECT_EQ(store::asText(integrity->at(0).at(0)), "ok") << "round " << round;
    // The FTS5 'integrity-check' command fails if the full-text index disagrees with the messages
    // table, so a half-applied batch would show up here as an error.
    EXPECT_FALSE(db->execute(ctx_, "INSERT INTO messages_fts (messages_fts) VALUES ('integrity-check')"))
        << "round " << round;
    // Groups rows by batch. For example, uid 905 / 300 = 3.
    auto batches = db->query(ctx_, "SELECT uid / ?, count(*) FROM messages GROUP BY 1 ORDER BY 1", {kBatch});
    ASSERT_TRUE(batches) << batches.error();
    // Batches 0 to some last one, each complete: none half-written, none missing in between.
    for (std::size_t i = 0; i < batches->size(); ++i) {
      // Row i must be batch i with all 300 rows. Together with the ascending order, this proves
      // the surviving batches run from 0 without a gap and none is partial.
      EXPECT_EQ(store::asInteger((*batches)[i][0]), static_cast<std::int64_t>(i)) << "round " << round;
      EXPECT_EQ(store::asInteger((*batches)[i][1]), kBatch) << "batch " << i << " in round " << round;
    }
    // Every batch whose commit returned survived the kill.
    EXPECT_GE(batches->size(), next + reported) << "round " << round;
    // The next round's writer continues numbering after the last surviving batch.
    next = static_cast<std::uint32_t>(batches->size());
  }
}

TEST_F(StoreTest, ManyThreadsReadAndWriteWithoutLosingWrites) {
  // Two stores on one file: calls on one store take turns, the two connections meet at SQLite's locks.
  auto second = store::Store::Open(ctx_, dir_.sub("cache"), &storetest::fixedNow);
  ASSERT_TRUE(second) << second.error();
  constexpr int kThreads = 8;
  constexpr std::uint32_t kRounds = 40;
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    // Even threads use the fixture's store and odd threads use the second, so both connections
    // compete for the file.
    store::Store& s = t % 2 == 0 ? *store_ : **second;
    // Each thread has its own account, so its list count depends only on its own writes.
    const std::string account = "acc" + std::to_string(t);
    auto check = [&](const base::Error& err) {
      if (err) {
        ++failures;
        ADD_FAILURE() << account << ": " << err;
      }
    };
    for (std::uint32_t i = 0; i < kRounds; ++i) {
      check(s.SaveSummaries(ctx_, account, "inbox", {summary(i, "thread " + account + " message")}));
      check(s.SetFlagged(ctx_, account, "inbox", i, true));
      check(s.SaveBody(ctx_, account, "inbox", i, "body of " + account, ""));
      store::Draft draft{.ID = account + "-d" + std::to_string(i), .AccountID = account};
      check(s.SaveDraft(ctx_, draft));
      auto listed = s.Messages(ctx_, account, "inbox", 0);
      // After round i the thread has saved UIDs 0 to i, so exactly i+1 rows must be listed. Fewer
      // would mean a lost write.
      if (!listed || listed->size() != i + 1) {
        ++failures;
        ADD_FAILURE() << account << " lists " << (listed ? listed->size() : 0) << " messages in round " << i;
      }
      // Only success is checked for the search and the unread count. Their results depend on the
      // other threads.
      if (!s.Search(ctx_, "", "message", 10)) ++failures;
      if (!s.CountUnread(ctx_, "")) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 40 rounds gives 320 messages, each of which must be both flagged and carrying
  // a body.
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE flagged = 1 AND body_text IS NOT NULL"), kThreads * kRounds);
  EXPECT_EQ(count("SELECT count(*) FROM drafts"), kThreads * kRounds);
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts"), kThreads * kRounds);
}

// Text that means something to SQL, LIKE, FTS5 or JSON, plus unusual but valid UTF-8.
const std::vector<std::string>& hostileTexts() {
  // Built once and shared. Because every entry is distinct, each one can serve as a unique key in
  // every table below.
  static const std::vector<std::string> texts{
      "'",
      "\"",
      "%",
      "_",
      "\\",
      "' OR 1=1 --",
      "x'); DROP TABLE messages; --",
      "\"unbalanced",
      "a OR b",
      "NEAR(a b, 2)",
      "pre*",
      "subject:x",
      "^start AND NOT end",
      "(a + b) - c",
      "100%_off",
      "{\"n\":\"fake\"}",
      "\x01\x02\x1f control",
      "tab\tnew\nline",
      "😀 emoji \u200b zero width \u202e rtl",
      "中文'%_\"混合",
      std::string(3000, '\''),
  };
  return texts;
}

TEST_F(StoreTest, HostileTextIsStoredAndSearchedAsPlainText) {
  const auto& texts = hostileTexts();
  // UID i+1 keeps every UID above 0 and ties message i back to text i in the search checks.
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    const std::string& h = texts[i];
    mail::MessageSummary s;
    s.UID = i + 1;
    s.MessageID = h;
    s.InReplyTo = h;
    s.References = {"ref<" + std::to_string(i) + ">"};
    s.From = {h, h};
    s.To = {{h, h}};
    s.Cc = {{h, "cc@x"}};
    s.Subject = h;
    s.Preview = h;
    s.Date = base::Time::fromUnix(1'000 + i);
    // The text also serves as account and folder, so it reaches key columns as well as content.
    save(h, h, {s});
    ASSERT_FALSE(store_->SaveBody(ctx_, h, h, s.UID, h, h));
    ASSERT_FALSE(store_->SaveFolders(ctx_, h, {{h, h, h, h, h, 1, 2}}));
    store::Draft draft{.ID = h, .AccountID = h, .To = h, .Cc = h, .Bcc = h, .Subject = h, .Body = h};
    ASSERT_FALSE(store_->SaveDraft(ctx_, draft));
    store::OutboxItem item{.ID = h, .AccountID = h, .Payload = h, .LastError = h};
    ASSERT_FALSE(store_->Enqueue(ctx_, item));
  }
  EXPECT_EQ(count("SELECT count(*) FROM messages"), static_cast<std::int64_t>(texts.size()));

  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    const std::string& h = texts[i];
    // Failure messages name the text at fault, shown as at most its first 40 bytes, quoted.
    SCOPED_TRACE(base::quoted(h.substr(0, 40)));
    auto messages = store_->Messages(ctx_, h, h, 0);
    ASSERT_TRUE(messages) << messages.error();
    ASSERT_EQ(messages->size(), 1u);
    const store::CachedMessage& m = messages->front();
    EXPECT_EQ(m.AccountID, h);
    EXPECT_EQ(m.Folder, h);
    EXPECT_EQ(m.MessageID, h);
    EXPECT_EQ(m.InReplyTo, h);
    EXPECT_EQ(m.From, (mail::Address{h, h}));
    EXPECT_EQ(m.To, (std::vector<mail::Address>{{h, h}}));
    EXPECT_EQ(m.Cc, (std::vector<mail::Address>{{h, "cc@x"}}));
    EXPECT_EQ(m.Subject, h);
    EXPECT_EQ(m.Preview, h);
    auto body = store_->Body(ctx_, h, h, i + 1);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->Text, h);
    EXPECT_EQ(body->HTML, h);
    EXPECT_EQ(store_->Folders(ctx_, h), (std::vector<store::Folder>{{h, h, h, h, h, 1, 2}}));
    store::Draft draft;
    ASSERT_EQ(store_->Draft(ctx_, h, draft), true);
    EXPECT_EQ(draft.To + draft.Cc + draft.Bcc + draft.Subject + draft.Body, h + h + h + h + h);

    // Searching all accounts for the text finds its message and, for index queries, exactly the messages
    // that contain it (the LIKE path of short queries treats % and _ as wildcards).
    auto found = store_->Search(ctx_, "", h, 200);
    ASSERT_TRUE(found) << found.error();
    std::set<std::uint32_t> got;
    for (const auto& f : *found) got.insert(f.UID);
    EXPECT_TRUE(got.contains(i + 1));
    const std::string_view trimmed = base::trimSpace(h);
    // The exact result set is checked only when the trimmed text has at least 3 code points. For
    // example, "%" has 1 code point and is only required to find its own message. "100%_off" has
    // 8, and must match exactly the texts that contain it.
    if (base::codePointCount(trimmed) >= 3) {
      std::set<std::uint32_t> expected;
      for (std::uint32_t j = 0; j < texts.size(); ++j) {
        // asciiLower folds only ASCII letters. The expected set is therefore case-insensitive just
        // for ASCII text.
        if (base::asciiLower(texts[j]).find(base::asciiLower(trimmed)) != std::string::npos) expected.insert(j + 1);
      }
      EXPECT_EQ(got, expected);
    }
  }
  // One outbox item per text, since every ID is distinct.
  EXPECT_EQ(store_->Outbox(ctx_)->size(), texts.size());
  auto db = raw();
  // After all the hostile writes, the database file must still pass SQLite's integrity check.
  EXPECT_EQ(store::asText(db->query(ctx_, "PRAGMA integrity_check")->at(0).at(0)), "ok");
}

}  // namespace
