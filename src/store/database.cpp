// The SQLite connection wrapper: turn-taking, interruption, busy waiting, typed binding, statement reuse.
#include "store/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "store/substring.h"
#include "store/turn_gate.h"

namespace store {

const base::Error& ErrDatabaseClosed() {
  static const base::Error& e = base::newSentinel("database is closed");
  return e;
}

namespace {

// How many virtual-machine steps run between two looks at the caller's context.
constexpr int kProgressSteps = 1000;
// Sleeps between retries of a locked database grow to this; short, so that a cancelled caller leaves soon.
constexpr std::chrono::milliseconds kMaxBusySleep{10};

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    const base::DecodedRune r = base::decodeRune(s);
    if (!r.valid) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

base::Error checkPath(std::string_view path) {
  if (path.empty()) return base::Error("database path is empty");
  if (path.find('\0') != std::string_view::npos) return base::Error("database path contains a NUL byte");
  if (!validUtf8(path)) return base::Error("database path is not valid UTF-8");
  return {};
}

}  // namespace

// Holds the turn for one call and exposes its context to SQLite's progress and busy callbacks.
class Database::Turn final {
 public:
  Turn(Database& db, const base::Context& ctx) : db_(db) {
    err_ = db.gate_->acquire(ctx, ErrDatabaseClosed());
    if (!err_) db_.active_ = &ctx;
  }
  ~Turn() {
    if (err_) return;
    db_.active_ = nullptr;
    db_.gate_->release();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  [[nodiscard]] const base::Error& err() const { return err_; }

 private:
  Database& db_;
  base::Error err_;
};

base::Result<std::unique_ptr<Database>> Database::open(std::string_view path) {
  if (auto err = checkPath(path)) return base::fail(err);
  std::string name(path);
  // SQLite reads a name starting with "file:" as a URI whose parameters change how it opens; keep names plain.
  if (name.starts_with("file:")) name.insert(0, "./");
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = base::Error::withPayload(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), SqliteFailure{rc});
    sqlite3_close_v2(db);
    return base::fail(err);
  }
  // The SQL functions that the store's statements use.
  if (const int registered = registerContainsText(db); registered != SQLITE_OK) {
    base::Error err = base::Error::withPayload(sqlite3_errstr(registered), SqliteFailure{registered});
    sqlite3_close_v2(db);
    return base::fail(err);
  }
  return std::unique_ptr<Database>(new Database(db));
}

Database::Database(sqlite3* db) : db_(db), gate_(std::make_shared<TurnGate>()) {
  sqlite3_progress_handler(db_, kProgressSteps, &Database::onProgress, this);
  sqlite3_busy_handler(db_, &Database::onBusy, this);
}

Database::~Database() { close(); }

base::Error Database::close() {
  const base::Context background;
  Turn turn(*this, background);
  if (turn.err()) return is(turn.err(), ErrDatabaseClosed()) ? base::Error() : turn.err();
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  const int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  gate_->close();
  if (rc != SQLITE_OK) return base::Error::withPayload(sqlite3_errstr(rc), SqliteFailure{rc});
  return {};
}

int Database::onProgress(void* self) {
  const base::Context* ctx = static_cast<Database*>(self)->active_;
  return ctx && ctx->done() ? 1 : 0;
}

int Database::onBusy(void* self, int attempt) {
  auto* db = static_cast<Database*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) db->busySince_ = now;
  if (db->active_ && db->active_->done()) return 0;
  const auto left = kBusyTimeout - (now - db->busySince_);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto sleep = std::min<std::chrono::steady_clock::duration>({std::chrono::milliseconds(1 << std::min(attempt, 4)),
                                                              kMaxBusySleep, left});
  if (db->active_) {
    if (const auto remaining = db->active_->remaining()) sleep = std::min(sleep, *remaining);
  }
  std::this_thread::sleep_for(sleep);
  return 1;
}

// The caller's context error when the context ending is what stopped SQLite, else SQLite's own message.
base::Error Database::failure(int code) const {
  const int primary = code & 0xff;
  if (active_ && (primary == SQLITE_INTERRUPT || primary == SQLITE_BUSY)) {
    if (auto err = active_->err()) return err;
  }
  const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return base::Error::withPayload(message, SqliteFailure{code});
}

base::Result<sqlite3_stmt*> Database::prepare(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
  if (rc != SQLITE_OK) return base::fail(failure(rc));
  if (stmt) statements_.emplace(std::string(sql), stmt);
  return stmt;
}

namespace {

int bind(sqlite3_stmt* stmt, int index, const Value& value) {
  struct Binder {
    sqlite3_stmt* stmt;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(stmt, index); }
    int operator()(std::int64_t n) const { return sqlite3_bind_int64(stmt, index, n); }
    int operator()(double d) const { return sqlite3_bind_double(stmt, index, d); }
    // The arguments outlive the statement's run; the bindings are cleared before they go.
    int operator()(const std::string& s) const {
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& b) const {
      return sqlite3_bind_blob64(stmt, index, b.bytes.data(), b.bytes.size(), SQLITE_STATIC);
    }
  };
  return std::visit(Binder{stmt, index}, value.storage());
}

Value column(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      return Value(Blob{std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))});
    }
    default:
      return Value();
  }
}

// Resets the statement and drops its bindings on every way out of a run.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

base::Error Database::run(std::string_view sql, const std::vector<Value>& args, std::vector<Row>* rows) {
  BASE_TRY(auto prepared, prepare(sql));
  sqlite3_stmt* stmt = prepared;
  if (!stmt) return {};  // only white space or comments
  const ResetOnExit reset{stmt};
  const int wanted = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(wanted) != args.size()) {
    return base::errorf("expected {} arguments, got {}", wanted, args.size());
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (const int rc = bind(stmt, static_cast<int>(i + 1), args[i]); rc != SQLITE_OK) return failure(rc);
  }
  const int columns = sqlite3_column_count(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return failure(rc);
    if (!rows) continue;
    Row& row = rows->emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(column(stmt, i));
  }
}

void Database::rollbackIfOpen() {
  if (sqlite3_get_autocommit(db_)) return;  // SQLite already rolled back (for example after an interrupt)
  // The rollback must finish even though the caller's context may have ended.
  const base::Context* caller = active_;
  active_ = nullptr;
  (void)run("ROLLBACK", {}, nullptr);
  active_ = caller;
}

base::Result<std::vector<Row>> Database::query(const base::Context& ctx, std::string_view sql,
                                               const std::vector<Value>& args) {
  const Turn turn(*this, ctx);
  if (turn.err()) return base::fail(turn.err());
  std::vector<Row> rows;
  if (auto err = run(sql, args, &rows)) return base::fail(err);
  return rows;
}

base::Error Database::execute(const base::Context& ctx, std::string_view sql, const std::vector<Value>& args) {
  const Turn turn(*this, ctx);
  if (turn.err()) return turn.err();
  return run(sql, args, nullptr);
}

base::Error Database::transaction(const base::Context& ctx, std::span<const Statement> statements) {
  const Turn turn(*this, ctx);
  if (turn.err()) return turn.err();
  // IMMEDIATE takes the write lock up front, so waiting for another writer goes through the busy handler
  // instead of failing half-way through the batch.
  if (auto err = run("BEGIN IMMEDIATE", {}, nullptr)) return err;
  for (const Statement& statement : statements) {
    if (auto err = run(statement.sql, statement.args, nullptr)) {
      rollbackIfOpen();
      return err;
    }
  }
  if (auto err = run("COMMIT", {}, nullptr)) {
    rollbackIfOpen();
    return err;
  }
  return {};
}

}  // namespace store
