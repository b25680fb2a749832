// Search over the cache: the trigram index for queries of three or more characters, a LIKE scan otherwise.
#include <fmt/format.h>

#include "base/text.h"
#include "store/columns.h"
#include "store/database.h"
#include "store/removal.h"
#include "store/store.h"

namespace store {
namespace {

constexpr int kDefaultSearchLimit = 100;
// Trigrams cannot match shorter text.
constexpr std::size_t kMinIndexedQuery = 3;
// Longer queries keep the LIKE scan, which refuses patterns past SQLite's limit (50,000 bytes by default).
constexpr std::size_t kMaxSubstringQuery = 1000;

// The whole query as one FTS5 phrase: operators, column filters and wildcards the user typed are plain text.
std::string phraseOf(std::string_view query) {
  std::string phrase = "\"";
  for (char c : query) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

// Index pages each merge step writes (about 2 MB), so that one step holds the connection only briefly.
constexpr std::int64_t kMergeStepPages = 500;

}  // namespace

base::Error Store::MergeIndex(const base::Context& ctx) {
  if (!fts_) return {};
  for (;;) {
    // FTS5 tells that a step found nothing to merge by changing fewer than two rows.
    auto before = db_->query(ctx, "SELECT total_changes()");
    if (!before) return base::errorf("store: merge index: {}", before.error());
    static constexpr std::string_view kMerge = "INSERT INTO messages_fts (messages_fts, rank) VALUES ('merge', ?)";
    if (auto err = db_->execute(ctx, kMerge, {kMergeStepPages})) {
      return base::errorf("store: merge index: {}", err);
    }
    auto after = db_->query(ctx, "SELECT total_changes()");
    if (!after) return base::errorf("store: merge index: {}", after.error());
    if (asInteger((*after)[0][0]) - asInteger((*before)[0][0]) < 2) return {};
  }
}

base::Result<std::vector<CachedMessage>> Store::Search(const base::Context& ctx, std::string_view accountID,
                                                       std::string_view query, int limit) {
  const std::string_view trimmed = base::trimSpace(query);
  if (trimmed.empty()) return std::vector<CachedMessage>{};
  if (limit <= 0) limit = kDefaultSearchLimit;

  if (fts_ && base::codePointCount(trimmed) >= kMinIndexedQuery) {
    static const std::string indexed = fmt::format(
        "SELECT {} FROM messages_fts JOIN messages AS m ON m.rowid = messages_fts.rowid "
        "WHERE messages_fts MATCH ? AND (? = '' OR m.account_id = ?) AND {} ORDER BY rank LIMIT ?",
        kMessageColumnsOfM, kLiveAccountOfM);
    // For all accounts the best matches are picked inside the index before the join. FTS5's ORDER BY rank
    // sorts every match by bm25() with the full position lists in tow; a bounded sort on bm25() keeps only
    // the limit's worth of (rowid, score) pairs. Ties stay in rowid order, as FTS5's stable sort of its
    // rowid-ordered matches leaves them.
    static const std::string indexedAllAccounts = fmt::format(
        "SELECT {} FROM (SELECT rowid AS id, bm25(messages_fts) AS score FROM messages_fts WHERE messages_fts MATCH ? "
        "ORDER BY score, rowid LIMIT ?) AS best JOIN messages AS m ON m.rowid = best.id WHERE {} "
        "ORDER BY best.score, best.id",
        kMessageColumnsOfM, kLiveAccountOfM);
    auto rows = accountID.empty() ? db_->query(ctx, indexedAllAccounts, {phraseOf(trimmed), limit})
                                  : db_->query(ctx, indexed, {phraseOf(trimmed), accountID, accountID, limit});
    // A failing index query (a damaged index, say) is not reported: the scan below still answers.
    if (rows) return cachedMessagesFromRows(*rows);
  }

  // The query's own % and _ stay wildcards, as the user may intend: such queries, and those LIKE would
  // refuse as too long a pattern, keep the LIKE scan. Any other query is the same test as
  // LIKE '%query%', done by contains_text much faster (see LikeNeedle) and in one call per row.
  static const std::string scan = fmt::format(
      "SELECT {} FROM messages AS m WHERE (? = '' OR m.account_id = ?) AND {} AND (m.subject LIKE ? OR "
      "m.from_name LIKE ? OR m.from_email LIKE ? OR m.preview LIKE ? OR m.body_text LIKE ?) ORDER BY m.date DESC "
      "LIMIT ?",
      kMessageColumnsOfM, kLiveAccountOfM);
  static const std::string substring = fmt::format(
      "SELECT {} FROM messages AS m WHERE (? = '' OR m.account_id = ?) AND {} AND contains_text(?, m.subject, "
      "m.from_name, m.from_email, m.preview, m.body_text) ORDER BY m.date DESC LIMIT ?",
      kMessageColumnsOfM, kLiveAccountOfM);
  base::Result<std::vector<Row>> rows;
  if (trimmed.find_first_of(std::string_view("%_\0", 3)) == std::string_view::npos &&
      trimmed.size() <= kMaxSubstringQuery) {
    rows = db_->query(ctx, substring, {accountID, accountID, trimmed, limit});
  } else {
    const std::string pattern = fmt::format("%{}%", trimmed);
    rows = db_->query(ctx, scan, {accountID, accountID, pattern, pattern, pattern, pattern, pattern, limit});
  }
  if (!rows) return base::fail(base::errorf("store: search: {}", rows.error()));
  return cachedMessagesFromRows(*rows);
}

}  // namespace store
