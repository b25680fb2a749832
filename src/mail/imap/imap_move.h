// Reading the UID sets that servers report for moved messages (COPYUID of RFC 4315).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace mail::imap {

// The UIDs of a uid-set ("3:5,9"; a range written either way round counts upwards), in the order
// written. None when the text is not such a set or names more than `cap` UIDs: a server's "1:4294967295"
// must not become four billion numbers.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> parseUIDSet(std::string_view text, std::size_t cap);

// The old -> new UID pairs of a COPYUID code's arguments ("<uidvalidity> <source set> <destination set>"),
// for a command that moved exactly `moved`. Nothing when the code is malformed, its sets differ in
// length, repeat a UID, or name a source UID that was not moved: such a report is not trusted at all.
[[nodiscard]] std::map<std::uint32_t, std::uint32_t> copyUIDPairs(std::string_view args,
                                                                  const std::vector<std::uint32_t>& moved);

}  // namespace mail::imap
