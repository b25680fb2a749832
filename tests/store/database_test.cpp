// The connection wrapper: typed binding, transactions, turn-taking, interruption and closing.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "scratch.h"
#include "store/database.h"

namespace {

using storetest::ScratchDir;
using store::Blob;
using store::Database;
using store::Value;

// Runs until interrupted: counts far beyond what any test waits for.
constexpr std::string_view kEndlessQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

// Each test gets a fresh database file in its own scratch directory, with a table t whose column v
// has no declared type, so every value keeps the storage class it was bound with.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_.sub("test.db"));
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    ASSERT_FALSE(db_->execute(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
  }

  // Starts the endless query on another thread and returns once it holds the connection.
  std::thread startEndlessQuery(const base::Context& ctx, base::Error& result) {
    // The context is captured by value so it outlives this call. A query that returned rows is
    // turned into an error, so any check on result that expects a cancel or deadline still fails.
    std::thread worker([this, ctx, &result] {
      auto rows = db_->query(ctx, kEndlessQuery);
      result = rows ? base::Error("the endless query ended") : rows.error();
    });
    // The worker holds the turn once a short call with an expired deadline can no longer get it.
    for (;;) {
      // Each probe gets 5 ms. While the worker has not yet taken the connection the probe succeeds
      // and the loop goes on; the first probe that fails shows the worker holds it, so the calls
      // that follow meet a busy connection.
      const base::Context probe = ctx_.withTimeout(std::chrono::milliseconds(5));
      if (!db_->query(probe, "SELECT 1")) break;
      std::this_thread::yield();
    }
    return worker;
  }

  base::Context ctx_;
  ScratchDir dir_;
  std::unique_ptr<Database> db_;
};

// Null, integer, real, text with quotes and non-ASCII characters, and a blob with an embedded zero
// byte; rows are read back by id, so they line up with values and with types.
TEST_F(DatabaseTest, ValuesKeepTheirStorageClass) {
  const std::vector<Value> values{Value(), Value(std::int64_t{-5}), Value(2.5), Value("it's \"x\" 世界"),
                                  Value(Blob{std::string("\0\x01\xff", 3)})};
  for (const Value& v : values) ASSERT_FALSE(db_->execute(ctx_, "INSERT INTO t (v) VALUES (?)", {v}));
  auto rows = db_->query(ctx_, "SELECT v, typeof(v) FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), values.size());
  const char* types[] = {"null", "integer", "real", "text", "blob"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ((*rows)[i][0], values[i]) << i;
    EXPECT_EQ(store::asText((*rows)[i][1]), types[i]);
  }
}

// The hostile string is bound as a parameter, so it is stored and matched as plain text, and table
// t still exists for the SELECT.
TEST_F(DatabaseTest, ArgumentsAreNeverSql) {
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_FALSE(db_->execute(ctx_, "INSERT INTO t (v) VALUES (?)", {hostile}));
  auto rows = db_->query(ctx_, "SELECT v FROM t WHERE v = ?", {hostile});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(store::asText(rows->front().front()), hostile);
}

TEST_F(DatabaseTest, WrongArgumentCountIsAnError) {
  // Two placeholders but only one argument: the call fails before anything is inserted, as the
  // empty table below shows.
  EXPECT_EQ(db_->execute(ctx_, "INSERT INTO t (id, v) VALUES (?, ?)", {1}).message(), "expected 2 arguments, got 1");
  auto rows = db_->query(ctx_, "SELECT * FROM t");
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

// The message is SQLite's own text, and base::as unwraps the failure so the primary result code
// can be read.
TEST_F(DatabaseTest, SqlErrorsCarrySqliteCodes) {
  auto rows = db_->query(ctx_, "SELECT * FROM missing");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message(), "no such table: missing");
  const auto* failure = base::as<store::SqliteFailure>(rows.error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->primary(), SQLITE_ERROR);
}

TEST_F(DatabaseTest, TransactionIsAllOrNothing) {
  // The third statement reuses id 1, so the whole list fails on the unique key and the first two
  // inserts are rolled back with it: the count stays 0.
  const std::vector<store::Statement> failing{
      {"INSERT INTO t (id, v) VALUES (?, ?)", {1, "one"}},
      {"INSERT INTO t (id, v) VALUES (?, ?)", {2, "two"}},
      {"INSERT INTO t (id, v) VALUES (?, ?)", {1, "duplicate"}},
  };
  const base::Error err = db_->transaction(ctx_, failing);
  EXPECT_EQ(err.message(), "UNIQUE constraint failed: t.id");
  auto rows = db_->query(ctx_, "SELECT count(*) FROM t");
  ASSERT_TRUE(rows);
  EXPECT_EQ(store::asInteger(rows->front().front()), 0);

  // The first two statements alone commit, in order.
  ASSERT_FALSE(db_->transaction(ctx_, std::span(failing).first(2)));
  rows = db_->query(ctx_, "SELECT group_concat(v, ',') FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  EXPECT_EQ(store::asText(rows->front().front()), "one,two");
  // The connection is usable after the failed transaction: no transaction was left open.
  EXPECT_FALSE(db_->execute(ctx_, "BEGIN"));
  EXPECT_FALSE(db_->execute(ctx_, "COMMIT"));
}

TEST_F(DatabaseTest, ContextThatEndsInterruptsTheRunningStatement) {
  // A deadline that expires interrupts a statement that is already running, and the error is the
  // deadline one.
  auto rows = db_->query(ctx_.withTimeout(std::chrono::milliseconds(50)), kEndlessQuery);
  ASSERT_FALSE(rows);
  EXPECT_TRUE(base::is(rows.error(), base::ErrDeadlineExceeded())) << rows.error();

  const base::Context cancelable = ctx_.withCancel();
  base::Error result;
  // startEndlessQuery returns only once the worker holds the connection, so this cancel from
  // another thread interrupts a running statement.
  std::thread worker = startEndlessQuery(cancelable, result);
  cancelable.cancel();
  worker.join();
  EXPECT_TRUE(base::is(result, base::ErrCanceled())) << result;

  // An interrupted write inside a transaction leaves nothing behind.
  const std::vector<store::Statement> slowWrite{
      {"INSERT INTO t (v) VALUES (?)", {"kept?"}},
      {"INSERT INTO t (v) SELECT i FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n)",
       {}},
  };
  // The first insert runs, then the endless insert is interrupted by the deadline; the whole
  // transaction is rolled back, so the first row is gone as well.
  const base::Error err = db_->transaction(ctx_.withTimeout(std::chrono::milliseconds(50)), slowWrite);
  EXPECT_TRUE(base::is(err, base::ErrDeadlineExceeded())) << err;
  rows = db_->query(ctx_, "SELECT count(*) FROM t");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(store::asInteger(rows->front().front()), 0);
}

TEST_F(DatabaseTest, WaitingForTheTurnEndsWithTheContext) {
  const base::Context longRunning = ctx_.withCancel();
  base::Error result;
  std::thread worker = startEndlessQuery(longRunning, result);

  // The connection stays busy; the waiting calls give up with their own context's error.
  auto timedOut = db_->query(ctx_.withTimeout(std::chrono::milliseconds(30)), "SELECT 1");
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(base::is(timedOut.error(), base::ErrDeadlineExceeded())) << timedOut.error();

  const base::Context waiter = ctx_.withCancel();
  base::Error waited;
  // This writer waits for its turn behind the endless query; cancelling it after 20 ms ends the
  // wait with ErrCanceled before its insert runs.
  std::thread second([&] { waited = db_->execute(waiter, "INSERT INTO t (v) VALUES (1)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  waiter.cancel();
  second.join();
  EXPECT_TRUE(base::is(waited, base::ErrCanceled())) << waited;

  const base::Context ended = ctx_.withCancel();
  ended.cancel();
  // A context that has already ended is refused with its own error, even while the connection is
  // busy.
  EXPECT_TRUE(base::is(db_->execute(ended, "SELECT 1"), base::ErrCanceled()));

  // Only cancelling the long-running context frees the connection; the count of 0 then shows that
  // none of the waiting writes ran.
  longRunning.cancel();
  worker.join();
  EXPECT_TRUE(base::is(result, base::ErrCanceled())) << result;
  auto rows = db_->query(ctx_, "SELECT count(*) FROM t");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(store::asInteger(rows->front().front()), 0);  // the cancelled insert never ran
}

TEST_F(DatabaseTest, ClosedDatabaseRefusesCalls) {
  // close can be called twice: the second call also returns no error.
  EXPECT_FALSE(db_->close());
  EXPECT_FALSE(db_->close());
  auto rows = db_->query(ctx_, "SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(base::is(rows.error(), store::ErrDatabaseClosed()));
  EXPECT_EQ(rows.error().message(), "database is closed");
  EXPECT_TRUE(base::is(db_->execute(ctx_, "SELECT 1"), store::ErrDatabaseClosed()));
  const std::vector<store::Statement> none;
  // Even an empty statement list is refused on a closed database.
  EXPECT_TRUE(base::is(db_->transaction(ctx_, none), store::ErrDatabaseClosed()));
}

// close blocks while another thread's call holds the connection: it has still not returned after
// 20 ms, and it returns only once the running query is cancelled.
TEST_F(DatabaseTest, CloseWaitsForTheRunningCall) {
  const base::Context running = ctx_.withCancel();
  base::Error result;
  std::thread worker = startEndlessQuery(running, result);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    EXPECT_FALSE(db_->close());
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed.load());
  running.cancel();
  worker.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_TRUE(base::is(db_->execute(ctx_, "SELECT 1"), store::ErrDatabaseClosed()));
}

TEST(DatabaseOpen, RefusesBadPaths) {
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  // Each path is refused with its own message: empty, with an embedded NUL (length 11 keeps the
  // bytes after the zero), or not valid UTF-8.
  const Case cases[] = {
      {"empty", "", "database path is empty"},
      {"NUL byte", std::string("/tmp/a\0b.db", 11), "database path contains a NUL byte"},
      {"invalid UTF-8", "/tmp/\xff\xfe.db", "database path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto db = Database::open(c.path);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error().message(), c.error) << c.name;
  }
}

TEST(DatabaseOpen, NamesAreNeverUris) {
  // As a URI this would be an in-memory database; as a name it is a file in the working directory.
  ScratchDir dir;
  const auto previous = std::filesystem::current_path();
  // The working directory is switched so the relative name lands in the scratch directory; it is
  // switched back before the existence check.
  std::filesystem::current_path(dir.path());
  {
    auto db = Database::open("file:cache.db?mode=memory");
    ASSERT_TRUE(db) << db.error();
    EXPECT_FALSE((*db)->execute(base::Context(), "CREATE TABLE x (a)"));
  }
  std::filesystem::current_path(previous);
  // The file exists under the literal name, query part and all.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:cache.db?mode=memory"));
}

}  // namespace
