// The send states of outbox items: claiming before sending, recording a delivery, failures that wait for
// the user or for new credentials, and the schema step that added them.
#include <fmt/format.h>

#include "store/columns.h"
#include "store/database.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {

base::Error Store::migrateOutbox(const base::Context& ctx) {
  auto columns = db_->query(ctx, "SELECT name FROM pragma_table_info('outbox')");
  if (!columns) return base::errorf("store: read outbox columns: {}", columns.error());
  bool hasState = false;
  bool hasFailure = false;
  for (const Row& row : *columns) {
    const std::string name = row.empty() ? std::string() : asText(row[0]);
    hasState = hasState || name == "state";
    hasFailure = hasFailure || name == "failure";
  }
  std::vector<Statement> steps;
  if (!hasState) steps.push_back({"ALTER TABLE outbox ADD COLUMN state TEXT NOT NULL DEFAULT 'queued'", {}});
  if (!hasFailure) steps.push_back({"ALTER TABLE outbox ADD COLUMN failure TEXT NOT NULL DEFAULT ''", {}});
  if (steps.empty()) return {};
  if (auto err = db_->transaction(ctx, steps)) return base::errorf("store: add outbox states: {}", err);
  return {};
}

// Works as a compare-and-set: only a row still queued turns into sending, and RETURNING yields it
// only to the call that changed it. Of two claims on the same queued item the first gets true and
// the second false; an unknown ID also gives false.
base::Result<bool> Store::ClaimOutbox(const base::Context& ctx, std::string_view id) {
  auto rows = db_->query(ctx, "UPDATE outbox SET state = ? WHERE id = ? AND state = ? RETURNING id",
                         {kOutboxSending, id, kOutboxQueued});
  if (!rows) return base::fail(base::errorf("store: claim outbox item: {}", removedOr(rows.error())));
  return !rows->empty();
}

// Clears any recorded failure and sets sent whatever state the row was in.
base::Error Store::MarkOutboxSent(const base::Context& ctx, std::string_view id) {
  if (auto err = db_->execute(ctx, "UPDATE outbox SET state = ?, failure = '' WHERE id = ?", {kOutboxSent, id})) {
    return base::errorf("store: record outbox delivery: {}", removedOr(err));
  }
  return {};
}

// The caller chooses the resulting state, for instance failed or paused, along with the retry
// fields.
base::Error Store::MarkOutboxFailure(const base::Context& ctx, std::string_view id, std::int64_t attempts,
                                     std::string_view lastError, const base::Time& nextAttempt,
                                     std::string_view state, std::string_view failure) {
  auto err = db_->execute(
      ctx,
      "UPDATE outbox SET attempts = ?, last_error = ?, next_attempt = ?, state = ?, failure = ? WHERE id = ?",
      {attempts, lastError, timeToColumn(nextAttempt), state, failure, id});
  if (err) return base::errorf("store: update outbox: {}", removedOr(err));
  return {};
}

// True only when a row was deleted; an item being sent or already sent is left alone and gives
// false.
base::Result<bool> Store::RemoveUnclaimedOutbox(const base::Context& ctx, std::string_view id) {
  auto rows = db_->query(ctx, "DELETE FROM outbox WHERE id = ? AND state NOT IN (?, ?) RETURNING id",
                         {id, kOutboxSending, kOutboxSent});
  if (!rows) return base::fail(base::errorf("store: remove outbox item: {}", rows.error()));
  return !rows->empty();
}

// Only pulls queued items of this failure kind forward, never later: with when at 300, an item due
// at 600 becomes due at 300, while one due at 200 keeps its time.
base::Error Store::ReleaseOutbox(const base::Context& ctx, std::string_view accountID, std::string_view failure,
                                 const base::Time& when) {
  auto err = db_->execute(
      ctx, "UPDATE outbox SET next_attempt = ? WHERE account_id = ? AND state = ? AND failure = ? AND next_attempt > ?",
      {timeToColumn(when), accountID, kOutboxQueued, failure, timeToColumn(when)});
  if (err) return base::errorf("store: release outbox items: {}", removedOr(err));
  return {};
}

// Every paused item of the account becomes queued and due at when.
base::Error Store::ResumePausedOutbox(const base::Context& ctx, std::string_view accountID, const base::Time& when) {
  auto err = db_->execute(ctx, "UPDATE outbox SET state = ?, next_attempt = ? WHERE account_id = ? AND state = ?",
                          {kOutboxQueued, timeToColumn(when), accountID, kOutboxPaused});
  if (err) return base::errorf("store: resume outbox items: {}", removedOr(err));
  return {};
}

// Items being sent or already sent are not touched; a queued item is only rescheduled.
base::Error Store::RequeueOutbox(const base::Context& ctx, std::string_view id, const base::Time& when) {
  auto err = db_->execute(ctx, "UPDATE outbox SET state = ?, next_attempt = ? WHERE id = ? AND state IN (?, ?, ?)",
                          {kOutboxQueued, timeToColumn(when), id, kOutboxQueued, kOutboxFailed, kOutboxPaused});
  if (err) return base::errorf("store: requeue outbox item: {}", removedOr(err));
  return {};
}

}  // namespace store
