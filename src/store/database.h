// A thin RAII wrapper over one SQLite connection: calls take turns, wait and run only while their context lives.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class TurnGate;

// Returned by every call made after `close`.
[[nodiscard]] const base::Error& ErrDatabaseClosed();  // "database is closed"

// The payload of an error that SQLite reported: its extended result code (the primary code is the low byte).
struct SqliteFailure {
  int code = 0;
  [[nodiscard]] int primary() const { return code & 0xff; }
};

// One statement of a transaction with its arguments, bound by position.
struct Statement {
  std::string sql;
  std::vector<Value> args;
};

// One connection, shared by every task of the process. Calls run one at a time, in the order they arrived
// (see TurnGate): a call waits for its turn only until its context ends (and then returns the context's
// error); a statement that is running when the context ends is interrupted and the call returns the
// context's error too. Statements that find the
// file locked by another connection retry for up to `kBusyTimeout` and then fail with "database is locked".
// Arguments are always bound as typed parameters. Prepared statements are kept for reuse, keyed by SQL text,
// so SQL text must come from the program, never from data.
class Database final {
 public:
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};

  // Opens (creating when missing) the database file for reading and writing. An empty path, one with a NUL
  // byte or one that is not valid UTF-8 is refused before SQLite sees it. The path is always a file name,
  // never a "file:" URI.
  [[nodiscard]] static base::Result<std::unique_ptr<Database>> open(std::string_view path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Every row of the statement, each as a list of values in column order.
  [[nodiscard]] base::Result<std::vector<Row>> query(const base::Context& ctx, std::string_view sql,
                                                     const std::vector<Value>& args = {});
  // Runs the statement to its end and discards any rows.
  [[nodiscard]] base::Error execute(const base::Context& ctx, std::string_view sql, const std::vector<Value>& args = {});
  // Runs the statements in order inside one write transaction: all of them take effect or none does.
  [[nodiscard]] base::Error transaction(const base::Context& ctx, std::span<const Statement> statements);

  // Waits for the running call, then closes the connection. Later calls fail with ErrDatabaseClosed.
  // Closing twice is harmless.
  base::Error close();

 private:
  class Turn;

  explicit Database(sqlite3* db);
  base::Result<sqlite3_stmt*> prepare(std::string_view sql);
  // Binds, steps to the end (collecting rows when asked) and resets the statement.
  base::Error run(std::string_view sql, const std::vector<Value>& args, std::vector<Row>* rows);
  base::Error failure(int code) const;
  void rollbackIfOpen();

  static int onProgress(void* self);
  static int onBusy(void* self, int attempt);

  sqlite3* db_ = nullptr;
  std::shared_ptr<TurnGate> gate_;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
  // The context of the call holding the turn; read by SQLite's callbacks on that call's thread.
  const base::Context* active_ = nullptr;
  std::chrono::steady_clock::time_point busySince_;
};

}  // namespace store
