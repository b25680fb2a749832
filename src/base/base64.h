// Base64 (RFC 4648, standard alphabet) for protocol framing such as SASL exchanges.
#pragma once

#include <string>
#include <string_view>

namespace base {

[[nodiscard]] std::string base64Encode(std::string_view data);

// Decodes standard base64, skipping CR and LF. Decoding stops at the first byte that does not belong
// (or after padding); what was decoded before is returned, and `complete` says whether the input was
// well-formed to its end. A group cut short at the end of the input yields its whole bytes only.
struct Base64Decoded {
  std::string data;
  bool complete = true;
};
[[nodiscard]] Base64Decoded base64Decode(std::string_view text);

}  // namespace base
