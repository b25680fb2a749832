// Moving cached rows after the server moved their messages, under the UIDs the server gave them.
#include "store/database.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {

base::Error Store::MoveMessagesAs(const base::Context& ctx, std::string_view accountID, std::string_view fromFolderID,
                                  std::string_view toFolderID, const std::vector<MovedRow>& rows) {
  if (rows.empty() || fromFolderID == toFolderID) return {};
  std::vector<Statement> statements;
  statements.reserve(rows.size());
  for (const MovedRow& row : rows) {
    if (row.newUID) {
      // A row the target already holds under the new UID is this same message (a sync got there first).
      statements.push_back({"UPDATE OR REPLACE messages SET folder = ?, uid = ? WHERE account_id = ? AND folder = ? "
                            "AND uid = ?",
                            {toFolderID, static_cast<std::int64_t>(*row.newUID), accountID, fromFolderID,
                             static_cast<std::int64_t>(row.uid)}});
    } else {
      statements.push_back({"DELETE FROM messages WHERE account_id = ? AND folder = ? AND uid = ?",
                            {accountID, fromFolderID, static_cast<std::int64_t>(row.uid)}});
    }
  }
  if (auto err = db_->transaction(ctx, statements)) return base::errorf("store: move messages: {}", removedOr(err));
  return {};
}

}  // namespace store
