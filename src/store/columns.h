// Column encodings shared by the store's operations: identifier lists, address arrays, path lists,
// times, and the conversion of message rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "mail/types.h"
#include "store/records.h"
#include "store/value.h"

namespace store {

// Message identifiers joined by single spaces; read back split on runs of white space.
[[nodiscard]] std::string joinIDs(const std::vector<std::string>& ids);
[[nodiscard]] std::vector<std::string> splitIDs(std::string_view text);

// A JSON array of {"n": name, "e": address} objects ("n" left out when empty); an empty list is the empty text.
// Empty or malformed text reads back as an empty list.
[[nodiscard]] std::string encodeAddresses(const std::vector<mail::Address>& addresses);
[[nodiscard]] std::vector<mail::Address> decodeAddresses(std::string_view text);

// File paths joined by line feeds; read back split on line feeds, trimmed, empty lines dropped.
[[nodiscard]] std::string joinPaths(const std::vector<std::string>& paths);
[[nodiscard]] std::vector<std::string> splitPaths(std::string_view text);

// Whole Unix seconds; 0 is the zero time. Other values read back in the local time zone.
[[nodiscard]] std::int64_t timeToColumn(const base::Time& t);
[[nodiscard]] base::Time timeFromColumn(std::int64_t seconds);

// The nineteen columns that make a CachedMessage, in the order `cachedMessageFromRow` reads them;
// the second form is for queries that name the table "m".
extern const std::string_view kMessageColumns;
extern const std::string_view kMessageColumnsOfM;
inline constexpr std::size_t kMessageColumnCount = 19;
[[nodiscard]] CachedMessage cachedMessageFromRow(const Row& row);
// Rows with fewer than nineteen values are skipped.
[[nodiscard]] std::vector<CachedMessage> cachedMessagesFromRows(const std::vector<Row>& rows);

}  // namespace store
