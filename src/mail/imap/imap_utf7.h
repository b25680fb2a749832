// Modified UTF-7 (RFC 3501 section 5.1.3): how IMAP mailbox names travel on the wire.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace mail::imap {

// UTF-8 → modified UTF-7. Invalid UTF-8 bytes are encoded as U+FFFD.
[[nodiscard]] std::string encodeMailboxName(std::string_view utf8);

// Modified UTF-7 → UTF-8. Malformed input (bad base64, an unterminated shift, non-minimal or
// non-ASCII forms, unpaired surrogates) is an error.
[[nodiscard]] base::Result<std::string> decodeMailboxName(std::string_view mutf7);

}  // namespace mail::imap
