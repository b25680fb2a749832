// Drafts: the compose state of unsent messages, one row per draft.
#include <fmt/format.h>

#include <filesystem>

#include "base/text.h"
#include "store/columns.h"
#include "store/database.h"
#include "store/directories.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {
namespace {

// The order here must match the indices read by draftFromRow, and both SELECTs below use it.
constexpr std::string_view kDraftColumns =
    "id, account_id, to_addrs, cc_addrs, bcc_addrs, subject, body, in_reply_to, refs, attachments, updated_at";

// Short rows are tolerated: a missing column reads as empty or as the zero time.
store::Draft draftFromRow(const Row& row) {
  // To, Cc and Bcc stay as raw text, while InReplyTo and References are split like message
  // identifiers.
  return store::Draft{
      .ID = textAt(row, 0),
      .AccountID = textAt(row, 1),
      .To = textAt(row, 2),
      .Cc = textAt(row, 3),
      .Bcc = textAt(row, 4),
      .Subject = textAt(row, 5),
      .Body = textAt(row, 6),
      .InReplyTo = splitIDs(textAt(row, 7)),
      .References = splitIDs(textAt(row, 8)),
      .AttachmentPaths = splitPaths(textAt(row, 9)),
      .UpdatedAt = timeFromColumn(integerAt(row, 10)),
  };
}

}  // namespace

// An ID that is blank after trimming is refused, but the ID is stored untrimmed; the save time is
// filled in only when zero and is written back into the caller's draft.
base::Error Store::SaveDraft(const base::Context& ctx, store::Draft& draft) {
  if (base::trimSpace(draft.ID).empty()) return base::Error("store: draft has no ID");
  if (draft.UpdatedAt.isZero()) draft.UpdatedAt = now_();
  // An upsert on id: saving an existing draft replaces every column, account_id included.
  auto err = db_->execute(
      ctx,
      "INSERT INTO drafts (id, account_id, to_addrs, cc_addrs, bcc_addrs, subject, body, in_reply_to, refs, "
      "attachments, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
      "account_id = excluded.account_id, to_addrs = excluded.to_addrs, cc_addrs = excluded.cc_addrs, "
      "bcc_addrs = excluded.bcc_addrs, subject = excluded.subject, body = excluded.body, "
      "in_reply_to = excluded.in_reply_to, refs = excluded.refs, attachments = excluded.attachments, "
      "updated_at = excluded.updated_at",
      {draft.ID, draft.AccountID, draft.To, draft.Cc, draft.Bcc, draft.Subject, draft.Body, joinIDs(draft.InReplyTo),
       joinIDs(draft.References), joinPaths(draft.AttachmentPaths), timeToColumn(draft.UpdatedAt)});
  // removedOr turns a refusal from a retired account's trigger into ErrAccountRemoved, which stays
  // matchable inside this message.
  if (err) return base::errorf("store: save draft: {}", removedOr(err));
  return {};
}

base::Result<bool> Store::Draft(const base::Context& ctx, std::string_view id, store::Draft& out) {
  // The output is reset first, so a miss or a failed query leaves an empty draft.
  out = store::Draft{};
  // This lookup is by ID alone, without the kLiveAccount condition that Drafts applies.
  static const std::string sql = fmt::format("SELECT {} FROM drafts WHERE id = ?", kDraftColumns);
  auto rows = db_->query(ctx, sql, {id});
  if (!rows) return base::fail(base::errorf("store: load draft: {}", rows.error()));
  if (rows->empty()) return false;
  out = draftFromRow(rows->front());
  return true;
}

base::Result<std::vector<store::Draft>> Store::Drafts(const base::Context& ctx, std::string_view accountID) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM drafts WHERE (? = '' OR account_id = ?) AND {} ORDER BY updated_at DESC", kDraftColumns,
      kLiveAccount);
  auto rows = db_->query(ctx, sql, {accountID, accountID});
  if (!rows) return base::fail(base::errorf("store: load drafts: {}", rows.error()));
  std::vector<store::Draft> drafts;
  drafts.reserve(rows->size());
  for (const Row& row : *rows) drafts.push_back(draftFromRow(row));
  return drafts;
}

base::Error Store::DeleteDraft(const base::Context& ctx, std::string_view id) {
  // Deleting an ID that does not exist is not an error, and only the row goes; the directory from
  // DraftDir stays.
  if (auto err = db_->execute(ctx, "DELETE FROM drafts WHERE id = ?", {id})) {
    return base::errorf("store: delete draft: {}", err);
  }
  return {};
}

base::Result<std::string> Store::DraftDir(std::string_view id) const {
  // The ID is checked before it becomes part of a path, and account removal uses the same check
  // before deleting these directories.
  if (!isSafeItemID(id)) return base::fail(base::Error("store: draft ID has unsafe characters"));
  const std::string path = (std::filesystem::path(dir_) / "drafts" / std::filesystem::path(id)).string();
  // Existing directories are left as they are, so calling this again for the same draft returns
  // the same path without error.
  if (auto err = makePrivateDirectories(path)) return base::fail(base::errorf("store: create draft directory: {}", err));
  return path;
}

}  // namespace store
