// Encoding and decoding of the cache's columns.
#include "store/columns.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace store {

// Each ID after the first is preceded by one space, with none leading or trailing, so {"<a@x>",
// "<b@y>"} gives "<a@x> <b@y>" and an empty list gives the empty text.
std::string joinIDs(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ' ';
    out += id;
  }
  return out;
}

std::vector<std::string> splitIDs(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view field : base::fields(text)) out.emplace_back(field);
  return out;
}

std::string encodeAddresses(const std::vector<mail::Address>& addresses) {
  if (addresses.empty()) return {};
  // Keys stay in the order written: "n" before "e".
  auto array = nlohmann::ordered_json::array();
  for (const mail::Address& a : addresses) {
    auto object = nlohmann::ordered_json::object();
    // Only the name is dropped when empty; "e" is written even for an empty address, so {Name "",
    // Email "a@b"} becomes {"e":"a@b"}.
    if (!a.Name.empty()) object["n"] = a.Name;
    object["e"] = a.Email;
    array.push_back(std::move(object));
  }
  // Invalid UTF-8 becomes U+FFFD rather than failing the whole save.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<mail::Address> decodeAddresses(std::string_view text) {
  // With exceptions off, malformed text, including the empty text, comes back as a discarded
  // value, so the check below covers both.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_array()) return {};
  std::vector<mail::Address> out;
  for (const auto& item : json) {
    // One element that is not an object empties the whole result instead of being skipped.
    if (!item.is_object()) return {};
    mail::Address address;
    // Each pair is a key and the member it fills, so both fields go through the same checks.
    for (auto [key, field] : {std::pair{"n", &address.Name}, std::pair{"e", &address.Email}}) {
      const auto it = item.find(key);
      // A missing or null key leaves the field empty; other keys in the object are ignored.
      if (it == item.end() || it->is_null()) continue;
      if (!it->is_string()) return {};
      *field = it->get<std::string>();
    }
    out.push_back(std::move(address));
  }
  return out;
}

// A line feed goes before every path but the first, so {"/a", "/b"} gives "/a\n/b" with no
// trailing feed.
std::string joinPaths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += '\n';
    out += paths[i];
  }
  return out;
}

std::vector<std::string> splitPaths(std::string_view text) {
  std::vector<std::string> out;
  // Each pass trims the text up to the next line feed, or the rest when there is none, then drops
  // it with its feed: "/a\n \n/b\n" gives {"/a", "/b"}, and the final feed leaves empty text that
  // ends the loop.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = base::trimSpace(text.substr(0, end));
    if (!line.empty()) out.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::int64_t timeToColumn(const base::Time& t) { return t.cacheSeconds(); }

base::Time timeFromColumn(std::int64_t seconds) {
  if (seconds == 0) return {};
  // Keep within the nanosecond range of base::Time; only a damaged row holds such values.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  seconds = std::clamp(seconds, -kLimit, kLimit);
  // The offset is looked up for that instant itself, so each date gets the local offset in force
  // at that time.
  return base::Time::fromUnix(seconds, base::localOffsetAt(seconds));
}

// The eighteenth column is computed, so a query learns whether a body is cached without reading
// the body text.
const std::string_view kMessageColumns =
    "account_id, folder, uid, message_id, in_reply_to, refs, from_name, from_email, to_addrs, cc_addrs, subject, "
    "preview, date, size, seen, flagged, has_attachments, (body_text IS NOT NULL OR body_html IS NOT NULL), cached_at";
const std::string_view kMessageColumnsOfM =
    "m.account_id, m.folder, m.uid, m.message_id, m.in_reply_to, m.refs, m.from_name, m.from_email, m.to_addrs, "
    "m.cc_addrs, m.subject, m.preview, m.date, m.size, m.seen, m.flagged, m.has_attachments, "
    "(m.body_text IS NOT NULL OR m.body_html IS NOT NULL), m.cached_at";

// Values are indexed without a length check, so the row must hold at least kMessageColumnCount
// values, as cachedMessagesFromRows ensures.
CachedMessage cachedMessageFromRow(const Row& row) {
  CachedMessage m;
  m.AccountID = asText(row[0]);
  m.Folder = asText(row[1]);
  m.UID = static_cast<std::uint32_t>(asInteger(row[2]));
  m.MessageID = asText(row[3]);
  m.InReplyTo = asText(row[4]);
  m.References = splitIDs(asText(row[5]));
  // The sender comes from two plain columns, unlike To and Cc, which are JSON arrays.
  m.From = mail::Address{asText(row[6]), asText(row[7])};
  m.To = decodeAddresses(asText(row[8]));
  m.Cc = decodeAddresses(asText(row[9]));
  m.Subject = asText(row[10]);
  m.Preview = asText(row[11]);
  m.Date = timeFromColumn(asInteger(row[12]));
  m.Size = static_cast<std::uint32_t>(asInteger(row[13]));
  m.Seen = asInteger(row[14]) != 0;
  m.Flagged = asInteger(row[15]) != 0;
  m.HasAttachments = asInteger(row[16]) != 0;
  m.HasBody = asInteger(row[17]) != 0;
  m.CachedAt = timeFromColumn(asInteger(row[18]));
  return m;
}

std::vector<CachedMessage> cachedMessagesFromRows(const std::vector<Row>& rows) {
  std::vector<CachedMessage> out;
  // Room is reserved for every row, even though short rows are then left out.
  out.reserve(rows.size());
  for (const Row& row : rows) {
    if (row.size() >= kMessageColumnCount) out.push_back(cachedMessageFromRow(row));
  }
  return out;
}

}  // namespace store
