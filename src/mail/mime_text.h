// Header-text helpers over the MIME library: RFC 2047 words, dates, message IDs and charset conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace mail {

// Initialises the MIME library once per process; every helper here calls it.
void ensureMimeInit();

// The charset name to convert with. Mail labelled GB2312 or GBK is really written in their superset
// GB18030 more often than not, so those labels are read as GB18030.
[[nodiscard]] std::string effectiveCharset(std::string_view charset);

// The header text with the charset of every encoded word ("=?charset?...") put through effectiveCharset.
[[nodiscard]] std::string remapEncodedWordCharsets(std::string_view raw);

// RFC 2047 decoding of a header text (subject, display name) to UTF-8. Undeclared 8-bit text that is not
// UTF-8 is read as GB18030.
[[nodiscard]] std::string decodeHeaderText(std::string_view raw);

// An RFC 5322 date; nullopt when it cannot be read.
[[nodiscard]] std::optional<base::Time> parseDateHeader(std::string_view raw);

// The bytes in the named charset converted to UTF-8, at most maxOutput bytes of output; nullopt when the
// charset is unknown or the conversion fails outright.
[[nodiscard]] std::optional<std::string> convertToUTF8(std::string_view bytes, std::string_view charset,
                                                       std::size_t maxOutput);

// Message IDs in a header value: the texts between "<" and ">", else the white-space separated words
// without "<>,;" at their ends; in order of first appearance, without duplicates.
[[nodiscard]] std::vector<std::string> parseMessageIDs(std::string_view value);

}  // namespace mail
