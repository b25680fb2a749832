// The outbox: messages queued for sending with their retry state, and each item's attachment directory.
#include <fmt/format.h>

#include <filesystem>

#include "base/text.h"
#include "store/columns.h"
#include "store/database.h"
#include "store/directories.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {

bool isSafeItemID(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) == std::string_view::npos;
}

// Fills in the item's zero timestamps in place, so the caller sees the times that were stored.
base::Error Store::Enqueue(const base::Context& ctx, OutboxItem& item) {
  if (base::trimSpace(item.ID).empty()) return base::Error("store: outbox item has no ID");
  if (item.CreatedAt.isZero()) item.CreatedAt = now_();
  if (item.NextAttempt.isZero()) item.NextAttempt = item.CreatedAt;  // a new item is due at once
  // On a repeated ID the row is overwritten except for created_at, state and failure, so
  // re-enqueueing keeps the first creation time and whatever send state the row had reached.
  auto err = db_->execute(
      ctx,
      "INSERT INTO outbox (id, account_id, payload, attachments, attempts, last_error, next_attempt, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET account_id = excluded.account_id, "
      "payload = excluded.payload, attachments = excluded.attachments, attempts = excluded.attempts, "
      "last_error = excluded.last_error, next_attempt = excluded.next_attempt",
      {item.ID, item.AccountID, item.Payload, joinPaths(item.AttachmentPaths), item.Attempts, item.LastError,
       timeToColumn(item.NextAttempt), timeToColumn(item.CreatedAt)});
  if (err) return base::errorf("store: enqueue: {}", removedOr(err));
  return {};
}

// Returns items in every state, not only queued ones, soonest due first; items due together come
// out oldest first.
base::Result<std::vector<OutboxItem>> Store::Outbox(const base::Context& ctx) {
  // Items of an account being removed are never sent, not even before its deletion reaches them.
  static const std::string sql = fmt::format(
      "SELECT id, account_id, payload, attachments, attempts, last_error, next_attempt, created_at, state, failure "
      "FROM outbox "
      "WHERE {} ORDER BY next_attempt ASC, created_at ASC",
      kLiveAccount);
  auto rows = db_->query(ctx, sql);
  if (!rows) return base::fail(base::errorf("store: load outbox: {}", rows.error()));
  std::vector<OutboxItem> items;
  items.reserve(rows->size());
  for (const Row& row : *rows) {
    items.push_back(OutboxItem{
        .ID = textAt(row, 0),
        .AccountID = textAt(row, 1),
        .Payload = textAt(row, 2),
        .AttachmentPaths = splitPaths(textAt(row, 3)),
        .Attempts = integerAt(row, 4),
        .LastError = textAt(row, 5),
        .NextAttempt = timeFromColumn(integerAt(row, 6)),
        .CreatedAt = timeFromColumn(integerAt(row, 7)),
        .State = textAt(row, 8),
        .Failure = textAt(row, 9),
    });
    // A row whose state column is empty still reads as queued.
    if (items.back().State.empty()) items.back().State = kOutboxQueued;
  }
  return items;
}

// Records a retry without touching state or failure; an unknown ID simply updates no row.
base::Error Store::MarkOutboxAttempt(const base::Context& ctx, std::string_view id, std::int64_t attempts,
                                     std::string_view lastError, const base::Time& nextAttempt) {
  auto err = db_->execute(ctx, "UPDATE outbox SET attempts = ?, last_error = ?, next_attempt = ? WHERE id = ?",
                          {attempts, lastError, timeToColumn(nextAttempt), id});
  if (err) return base::errorf("store: update outbox: {}", removedOr(err));
  return {};
}

// Deletes in any state, including sending or sent; RemoveUnclaimedOutbox is the variant that
// spares claimed items.
base::Error Store::RemoveOutbox(const base::Context& ctx, std::string_view id) {
  if (auto err = db_->execute(ctx, "DELETE FROM outbox WHERE id = ?", {id})) {
    return base::errorf("store: remove outbox item: {}", err);
  }
  return {};
}

// The ID is checked before it becomes a path component; the directory is created on each call and
// its path returned.
base::Result<std::string> Store::OutboxDir(std::string_view id) const {
  if (!isSafeItemID(id)) return base::fail(base::Error("store: outbox ID has unsafe characters"));
  const std::string path = (std::filesystem::path(dir_) / "outbox" / std::filesystem::path(id)).string();
  if (auto err = makePrivateDirectories(path)) return base::fail(base::errorf("store: create outbox directory: {}", err));
  return path;
}

}  // namespace store
