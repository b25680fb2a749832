// Turning a raw RFC 5322 message into a Message: refreshed headers, bodies, attachments, with size caps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mail/imap_response.h"
#include "mail/imap_types.h"

namespace mail {

// Parses raw with the MIME library. `body` (may be null) supplies the IMAP part numbers of the leaves;
// `summary` is what the result starts from. Text bodies are capped at 10 MiB each, one attachment at
// 25 MiB and all attachments together at 50 MiB.
[[nodiscard]] base::Result<Message> parseMessage(std::string_view raw, const imap::BodyStructure* body,
                                                 const MessageSummary& summary);

// The bytes before the first empty line ("\r\n\r\n", else "\n\n", else all), at most 65,536 of them.
[[nodiscard]] std::string rawHeaderBlock(std::string_view raw);

}  // namespace mail
