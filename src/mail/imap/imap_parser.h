// The IMAP response parser (RFC 3501 / RFC 9051 grammar, plus LIST-EXTENDED, LIST-STATUS and ID): raw
// framed responses in, typed responses out. It never touches a socket.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "mail/imap/imap_response.h"

namespace mail::imap {

// Parses one framed response. Malformed data gives an error, never a partial value. Literal payloads
// are moved into the result, not copied, so a large body is held once.
[[nodiscard]] base::Result<Response> parseResponse(RawResponse&& raw);

// "dd-Mon-yyyy hh:mm:ss +zzzz" → seconds since the epoch and the offset in seconds.
struct DateTime {
  std::int64_t unix = 0;
  int offsetSeconds = 0;
};
[[nodiscard]] base::Result<DateTime> parseInternalDate(std::string_view text);

}  // namespace mail::imap
