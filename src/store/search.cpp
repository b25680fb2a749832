// Search over the cache: the trigram index for queries of three or more characters, a LIKE scan otherwise.
#include <fmt/format.h>

#include "base/text.h"
#include "store/columns.h"
#include "store/database.h"
#include "store/store.h"

namespace store {
namespace {

constexpr int kDefaultSearchLimit = 100;
// Trigrams cannot match shorter text.
constexpr std::size_t kMinIndexedQuery = 3;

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

}  // namespace

base::Result<std::vector<CachedMessage>> Store::Search(const base::Context& ctx, std::string_view accountID,
                                                       std::string_view query, int limit) {
  const std::string_view trimmed = base::trimSpace(query);
  if (trimmed.empty()) return std::vector<CachedMessage>{};
  if (limit <= 0) limit = kDefaultSearchLimit;

  if (fts_ && base::codePointCount(trimmed) >= kMinIndexedQuery) {
    static const std::string indexed = fmt::format(
        "SELECT {} FROM messages_fts JOIN messages AS m ON m.rowid = messages_fts.rowid "
        "WHERE messages_fts MATCH ? AND (? = '' OR m.account_id = ?) ORDER BY rank LIMIT ?",
        kMessageColumnsOfM);
    // A failing index query (a damaged index, say) is not reported: the scan below still answers.
    if (auto rows = db_->query(ctx, indexed, {phraseOf(trimmed), accountID, accountID, limit})) {
      return cachedMessagesFromRows(*rows);
    }
  }

  // The query's own % and _ stay wildcards, as the user may intend.
  static const std::string scan = fmt::format(
      "SELECT {} FROM messages AS m WHERE (? = '' OR m.account_id = ?) AND (m.subject LIKE ? OR m.from_name LIKE ? "
      "OR m.from_email LIKE ? OR m.preview LIKE ? OR m.body_text LIKE ?) ORDER BY m.date DESC LIMIT ?",
      kMessageColumnsOfM);
  const std::string pattern = fmt::format("%{}%", trimmed);
  auto rows = db_->query(ctx, scan, {accountID, accountID, pattern, pattern, pattern, pattern, pattern, limit});
  if (!rows) return base::fail(base::errorf("store: search: {}", rows.error()));
  return cachedMessagesFromRows(*rows);
}

}  // namespace store
