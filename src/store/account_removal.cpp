// Removing an account from the cache: the retire mark that refuses its writes and hides its rows, deletion in
// short steps (outbox and drafts with their directories first, then messages, then folders), and finishing
// removals that an earlier run left unfinished.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "store/database.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {
namespace {

using Steady = std::chrono::steady_clock;

// Outbox items or drafts per step; each has a directory to delete, so fewer than messages.
constexpr std::int64_t kItemBatch = 64;
// How long one message step should hold the connection: long enough that the deletion of 100,000 messages
// costs few commits, short enough that a caller queued behind it hardly notices the wait.
constexpr auto kStepTarget = std::chrono::milliseconds(12);
constexpr std::int64_t kMinRemovalBatch = 16;
constexpr std::int64_t kMaxRemovalBatch = 4096;

constexpr std::string_view kRetire = "INSERT OR IGNORE INTO retired_accounts (account_id) VALUES (?)";

base::Error removalError(const base::Error& err) { return base::errorf("store: delete account: {}", err); }

}  // namespace

const base::Error& ErrAccountRemoved() {
  static const base::Error& e = base::newSentinel(std::string(kRemovedAccountRefusal));
  return e;
}

base::Error removedOr(base::Error err) {
  const auto* failure = base::as<SqliteFailure>(err);
  if (failure && failure->code == SQLITE_CONSTRAINT_TRIGGER && err.message() == kRemovedAccountRefusal) {
    return ErrAccountRemoved();
  }
  return err;
}

base::Error Store::RetireAccount(const base::Context& ctx, std::string_view accountID) {
  if (accountID.empty()) return base::Error("store: retire account: no account ID");
  if (auto err = db_->execute(ctx, kRetire, {accountID})) return base::errorf("store: retire account: {}", err);
  return {};
}

base::Result<bool> Store::removeItemsWithDirectories(const base::Context& ctx, std::string_view table,
                                                     std::string_view subdirectory, std::string_view accountID) {
  const std::string select = fmt::format("SELECT id FROM {} WHERE account_id = ? LIMIT ?", table);
  auto rows = db_->query(ctx, select, {accountID, kItemBatch});
  if (!rows) return base::fail(removalError(rows.error()));
  if (rows->empty()) return false;
  // Directories before rows: a step cut short leaves rows that the next one finds and deletes again,
  // never a directory that nothing names any more. Only the item's own directory goes; paths that a draft
  // kept to the user's original files are not touched.
  const std::string remove = fmt::format("DELETE FROM {} WHERE id = ? AND account_id = ?", table);
  std::vector<Statement> statements;
  for (const Row& row : *rows) {
    const std::string id = row.empty() ? std::string() : asText(row[0]);
    if (isSafeItemID(id)) {
      std::error_code ec;  // a directory that cannot go must not keep the rows of the account alive
      std::filesystem::remove_all(std::filesystem::path(dir_) / subdirectory / std::filesystem::path(id), ec);
    }
    statements.push_back({remove, {id, accountID}});
  }
  if (auto err = db_->transaction(ctx, statements)) return base::fail(removalError(err));
  return true;
}

base::Result<bool> Store::removeMessageBatch(const base::Context& ctx, std::string_view accountID) {
  const std::int64_t batch = removalBatch_.load();
  const auto started = Steady::now();
  // One statement is one transaction; RETURNING tells how many rows it took. The full-text trigger removes
  // each row's index entries in the same transaction.
  auto deleted = db_->query(ctx,
                            "DELETE FROM messages WHERE rowid IN (SELECT rowid FROM messages WHERE account_id = ? "
                            "LIMIT ?) RETURNING 1",
                            {accountID, batch});
  if (!deleted) return base::fail(removalError(deleted.error()));
  const auto took = Steady::now() - started;
  // Rows with long bodies cost more to take out of the index than bare summaries: the batch follows what
  // the last step actually cost. Only full batches say something about the cost of a full batch.
  if (static_cast<std::int64_t>(deleted->size()) == batch) {
    if (took < kStepTarget / 2) removalBatch_.store(std::min(batch * 2, kMaxRemovalBatch));
    if (took > kStepTarget) removalBatch_.store(std::max(batch / 2, kMinRemovalBatch));
  }
  return !deleted->empty();
}

// SQLite copies the write-ahead log back into the database file whenever a commit finds it past 1,000
// pages, inside that commit and so inside the caller's turn: with the file synced that took 100-170 ms,
// and a removal writes enough to set it off every few steps (the longest wait of another caller during a
// 20,000-message removal was 149 ms with it, 26 ms with the copy taken here). Taking the copy after each
// step, through a second connection, keeps the log short so commits rarely do it, and nobody waits for
// this copy: a passive checkpoint runs beside readers and writers of the shared connection and gives way
// when another checkpoint runs. Failures change nothing and are left to the next checkpoint.
void Store::checkpointOutsideTheTurn(const base::Context& ctx) {
  std::lock_guard lock(checkpointMutex_);
  if (!checkpointer_) {
    auto opened = Database::open((std::filesystem::path(dir_) / kDatabaseFile).string());
    if (!opened) return;
    checkpointer_ = std::move(*opened);
  }
  (void)checkpointer_->query(ctx, "PRAGMA wal_checkpoint(PASSIVE)");
}

base::Result<bool> Store::RemoveRetiredBatch(const base::Context& ctx, std::string_view accountID) {
  if (accountID.empty()) return true;
  BASE_TRY(const bool outbox, removeItemsWithDirectories(ctx, "outbox", "outbox", accountID));
  if (outbox) return false;
  BASE_TRY(const bool drafts, removeItemsWithDirectories(ctx, "drafts", "drafts", accountID));
  if (drafts) return false;
  BASE_TRY(const bool messages, removeMessageBatch(ctx, accountID));
  if (messages) {
    checkpointOutsideTheTurn(ctx);
    return false;
  }
  // Writes were refused since the retire mark went in, so nothing can have come back in the meantime.
  const std::vector<Statement> last{
      {"DELETE FROM folders WHERE account_id = ?", {accountID}},
      {"DELETE FROM retired_accounts WHERE account_id = ?", {accountID}},
  };
  if (auto err = db_->transaction(ctx, last)) return base::fail(removalError(err));
  return true;
}

base::Result<std::vector<std::string>> Store::RetiredAccounts(const base::Context& ctx) {
  auto rows = db_->query(ctx, "SELECT account_id FROM retired_accounts ORDER BY account_id");
  if (!rows) return base::fail(base::errorf("store: load retired accounts: {}", rows.error()));
  std::vector<std::string> ids;
  for (const Row& row : *rows) {
    if (!row.empty()) ids.push_back(asText(row[0]));
  }
  return ids;
}

base::Result<std::vector<std::string>> Store::CachedAccounts(const base::Context& ctx) {
  // One index probe per account rather than a walk over every message: the next account ID after the
  // last one found, from the primary key's order.
  static constexpr std::string_view kAccounts =
      "WITH RECURSIVE found(id) AS (SELECT MIN(account_id) FROM messages UNION ALL "
      "SELECT (SELECT MIN(account_id) FROM messages WHERE account_id > found.id) FROM found WHERE found.id IS NOT NULL) "
      "SELECT id FROM found WHERE id IS NOT NULL AND id NOT IN (SELECT account_id FROM retired_accounts)";
  auto rows = db_->query(ctx, kAccounts);
  if (!rows) return base::fail(base::errorf("store: load cached accounts: {}", rows.error()));
  std::vector<std::string> ids;
  for (const Row& row : *rows) {
    if (!row.empty()) ids.push_back(asText(row[0]));
  }
  return ids;
}

base::Error Store::DeleteAccount(const base::Context& ctx, std::string_view accountID) {
  if (accountID.empty()) return {};
  if (auto err = db_->execute(ctx, kRetire, {accountID})) return removalError(err);
  for (;;) {
    BASE_TRY(const bool done, RemoveRetiredBatch(ctx, accountID));
    if (done) return {};
  }
}

base::Error Store::FinishRemovals(const base::Context& ctx) {
  BASE_TRY(const std::vector<std::string> ids, RetiredAccounts(ctx));
  for (const std::string& id : ids) {
    for (;;) {
      BASE_TRY(const bool done, RemoveRetiredBatch(ctx, id));
      if (done) break;
    }
  }
  return {};
}

}  // namespace store
