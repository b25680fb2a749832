// Folder lists and message summaries of each account: saving, listing, bodies, flags, moves, counts, removal.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <span>

#include "store/columns.h"
#include "store/database.h"
#include "store/message_queries.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {
namespace {

constexpr int kDefaultListLimit = 200;

constexpr std::string_view kInsertFolder =
    "INSERT INTO folders (account_id, id, name, icon, remote, special, unread, total) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// A re-synchronised summary overwrites everything but the key and the cached body. One statement carries
// the upserts of several summaries, applied row after row in list order exactly as that many one-row
// statements would be: inside a transaction every statement that writes through the full-text triggers
// opens a statement savepoint, and FTS5 writes its pending terms out as a new index segment at each of
// them. One row per statement made a segment per message, and merging those segments cost most of a
// sync's write time.
constexpr std::string_view kUpsertHead =
    "INSERT INTO messages (account_id, folder, uid, message_id, in_reply_to, refs, from_name, from_email, to_addrs, "
    "cc_addrs, subject, preview, date, size, seen, flagged, has_attachments, cached_at) VALUES ";
constexpr std::string_view kUpsertRow = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::size_t kUpsertArguments = 18;
constexpr std::string_view kUpsertTail =
    " ON CONFLICT (account_id, folder, uid) DO UPDATE SET message_id = excluded.message_id, "
    "in_reply_to = excluded.in_reply_to, refs = excluded.refs, from_name = excluded.from_name, "
    "from_email = excluded.from_email, to_addrs = excluded.to_addrs, cc_addrs = excluded.cc_addrs, "
    "subject = excluded.subject, preview = excluded.preview, date = excluded.date, size = excluded.size, "
    "seen = excluded.seen, flagged = excluded.flagged, has_attachments = excluded.has_attachments, "
    "cached_at = excluded.cached_at";

// Statements hold a power of two of rows up to this many (18 arguments each), so a batch of any length
// needs few statements and only these nine statement texts are ever prepared.
constexpr std::size_t kMaxRowsPerUpsert = 256;

// The upsert statement for `rows` summaries; rows is a power of two no larger than kMaxRowsPerUpsert.
const std::string& upsertSummaries(std::size_t rows) {
  static const auto statements = [] {
    std::vector<std::string> texts;
    for (std::size_t n = 1; n <= kMaxRowsPerUpsert; n *= 2) {
      std::string sql(kUpsertHead);
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) sql += ", ";
        sql += kUpsertRow;
      }
      sql += kUpsertTail;
      texts.push_back(std::move(sql));
    }
    return texts;
  }();
  return statements[static_cast<std::size_t>(std::countr_zero(rows))];
}

// One flag column of one message; `step` names the operation in the error.
base::Error setFlag(Database& db, const base::Context& ctx, std::string_view sql, std::string_view step,
                    const std::vector<Value>& args) {
  if (auto err = db.execute(ctx, sql, args)) return base::errorf("store: {}: {}", step, removedOr(err));
  return {};
}

}  // namespace

// The account condition is left out for all accounts rather than written as "(? = '' OR account_id = ?)":
// that form hides the account from the query planner, which then cannot use an index that starts with it.
// The inbox conditions are written as literals so that the partial inbox indexes (see the schema) apply.
Statement listMessagesStatement(std::string_view accountID, std::string_view folderID, int limit) {
  Statement list{fmt::format("SELECT {} FROM messages WHERE ", kMessageColumns), {}};
  // Rows of an account being removed never show, however far its deletion has got.
  std::vector<std::string_view> conditions{kLiveAccount};
  if (!accountID.empty()) {
    conditions.push_back("account_id = ?");
    list.args.emplace_back(accountID);
  }
  if (folderID.empty()) {
    conditions.push_back("folder = 'inbox'");
  } else if (folderID == "starred") {
    conditions.push_back("flagged = 1");
  } else if (folderID != "all") {
    conditions.push_back("folder = ?");
    list.args.emplace_back(folderID);
  }
  list.sql += fmt::format("{}", fmt::join(conditions, " AND "));
  list.sql += " ORDER BY date DESC, uid DESC LIMIT ?";
  list.args.emplace_back(limit > 0 ? limit : kDefaultListLimit);
  return list;
}

Statement countUnreadStatement(std::string_view accountID) {
  Statement count{fmt::format("SELECT count(*) FROM messages WHERE folder = 'inbox' AND seen = 0 AND {}", kLiveAccount), {}};
  if (!accountID.empty()) {
    count.sql += " AND account_id = ?";
    count.args.emplace_back(accountID);
  }
  return count;
}

base::Error Store::SaveFolders(const base::Context& ctx, std::string_view accountID,
                               const std::vector<Folder>& folders) {
  std::vector<Statement> statements;
  statements.reserve(folders.size() + 1);
  statements.push_back({"DELETE FROM folders WHERE account_id = ?", {accountID}});
  for (const Folder& f : folders) {
    statements.push_back({std::string(kInsertFolder), {accountID, f.ID, f.Name, f.Icon, f.Remote, f.Special, f.Unread,
                                                       f.Total}});
  }
  if (auto err = db_->transaction(ctx, statements)) return base::errorf("store: save folders: {}", removedOr(err));
  return {};
}

base::Result<std::vector<Folder>> Store::Folders(const base::Context& ctx, std::string_view accountID) {
  static const std::string sql = fmt::format(
      "SELECT id, name, icon, remote, special, unread, total FROM folders WHERE account_id = ? AND {} ORDER BY rowid",
      kLiveAccount);
  auto rows = db_->query(ctx, sql, {accountID});
  if (!rows) return base::fail(base::errorf("store: load folders: {}", rows.error()));
  std::vector<Folder> folders;
  for (const Row& row : *rows) {
    if (row.size() < 7) continue;
    folders.push_back(Folder{asText(row[0]), asText(row[1]), asText(row[2]), asText(row[3]), asText(row[4]),
                             asInteger(row[5]), asInteger(row[6])});
  }
  return folders;
}

base::Error Store::SaveSummaries(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                                 const std::vector<mail::MessageSummary>& summaries) {
  if (summaries.empty()) return {};
  const std::int64_t cachedAt = timeToColumn(now_());
  std::vector<Statement> statements;
  for (std::size_t next = 0; next < summaries.size();) {
    const std::size_t rows = std::min(kMaxRowsPerUpsert, std::bit_floor(summaries.size() - next));
    Statement& upsert = statements.emplace_back(Statement{upsertSummaries(rows), {}});
    upsert.args.reserve(rows * kUpsertArguments);
    for (const mail::MessageSummary& s : std::span(summaries).subspan(next, rows)) {
      upsert.args.insert(upsert.args.end(),
                         {accountID, folderID, s.UID, s.MessageID, s.InReplyTo, joinIDs(s.References), s.From.Name,
                          s.From.Email, encodeAddresses(s.To), encodeAddresses(s.Cc), s.Subject, s.Preview,
                          timeToColumn(s.Date), s.Size, s.Seen, s.Flagged, s.HasAttachments, cachedAt});
    }
    next += rows;
  }
  if (auto err = db_->transaction(ctx, statements)) return base::errorf("store: save messages: {}", removedOr(err));
  return {};
}

base::Result<std::vector<CachedMessage>> Store::Messages(const base::Context& ctx, std::string_view accountID,
                                                         std::string_view folderID, int limit) {
  const Statement list = listMessagesStatement(accountID, folderID, limit);
  auto rows = db_->query(ctx, list.sql, list.args);
  if (!rows) return base::fail(base::errorf("store: load messages: {}", rows.error()));
  return cachedMessagesFromRows(*rows);
}

base::Error Store::SaveBody(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                            std::uint32_t uid, std::string_view text, std::string_view html) {
  auto err = db_->execute(ctx,
                          "UPDATE messages SET body_text = ?, body_html = ?, seen = 1, cached_at = ? "
                          "WHERE account_id = ? AND folder = ? AND uid = ?",
                          {text, html, timeToColumn(now_()), accountID, folderID, uid});
  if (err) return base::errorf("store: save body: {}", removedOr(err));
  return {};
}

base::Result<CachedBody> Store::Body(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                                     std::uint32_t uid) {
  auto rows = db_->query(ctx, "SELECT body_text, body_html FROM messages WHERE account_id = ? AND folder = ? AND uid = ?",
                         {accountID, folderID, uid});
  if (!rows) return base::fail(base::errorf("store: load body: {}", rows.error()));
  if (rows->empty() || rows->front().size() < 2) return CachedBody{};
  const Row& row = rows->front();
  if (row[0].isNull() && row[1].isNull()) return CachedBody{};
  return CachedBody{asText(row[0]), asText(row[1]), true};
}

base::Error Store::SetSeen(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                           std::uint32_t uid, bool seen) {
  return setFlag(*db_, ctx, "UPDATE messages SET seen = ? WHERE account_id = ? AND folder = ? AND uid = ?", "set seen",
                 {seen, accountID, folderID, uid});
}

base::Error Store::SetFlagged(const base::Context& ctx, std::string_view accountID, std::string_view folderID,
                              std::uint32_t uid, bool flagged) {
  return setFlag(*db_, ctx, "UPDATE messages SET flagged = ? WHERE account_id = ? AND folder = ? AND uid = ?",
                 "set flagged", {flagged, accountID, folderID, uid});
}

base::Error Store::MoveMessage(const base::Context& ctx, std::string_view accountID, std::string_view fromFolderID,
                               std::uint32_t uid, std::string_view toFolderID) {
  // A row with the same UID already in the target folder gives way to the moved one.
  auto err = db_->execute(ctx, "UPDATE OR REPLACE messages SET folder = ? WHERE account_id = ? AND folder = ? AND uid = ?",
                          {toFolderID, accountID, fromFolderID, uid});
  if (err) return base::errorf("store: move message: {}", removedOr(err));
  return {};
}

base::Result<std::int64_t> Store::CountUnread(const base::Context& ctx, std::string_view accountID) {
  const Statement count = countUnreadStatement(accountID);
  auto rows = db_->query(ctx, count.sql, count.args);
  if (!rows) return base::fail(base::errorf("store: count unread: {}", rows.error()));
  if (rows->empty() || rows->front().empty()) return 0;
  return asInteger(rows->front().front());
}

}  // namespace store
