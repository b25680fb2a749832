// Leaves of a message's body structure, the part a preview is made from, and the preview text itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap_response.h"

namespace mail {

// One single-part node of a body structure.
struct bodyPart {
  std::vector<int> Path;      // IMAP part number, e.g. {1, 2} for "1.2"; empty for a single-part body
  std::string MediaType;      // lower-case type/subtype
  std::string Encoding;       // transfer encoding, trimmed, lower case
  std::string Charset;        // the "charset" parameter as given
  std::string Filename;       // disposition "filename", else content-type "name"
  std::string Disposition;    // trimmed, lower case; empty when none
  std::uint32_t Size = 0;
  bool operator==(const bodyPart&) const = default;
};

// Depth-first leaves; a single-part message is one leaf with path {1}. message/rfc822 is a leaf.
[[nodiscard]] std::vector<bodyPart> collectLeafParts(const imap::BodyStructure& body);
// The first text/plain leaf that is not an attachment, else the first such text/html leaf.
[[nodiscard]] std::optional<bodyPart> previewPart(const imap::BodyStructure* body);
// Some leaf is an attachment by disposition or has a file name.
[[nodiscard]] bool bodyStructureHasAttachments(const imap::BodyStructure& body);
// "1.2" for {1, 2}; empty for an empty path.
[[nodiscard]] std::string pathString(const std::vector<int>& path);

// base64 (ignoring CR and LF) or quoted-printable; other encodings pass through. Errors are not
// reported: what decoded before them is kept, and a group cut off at the end is dropped.
[[nodiscard]] std::string decodeTransferEncoding(std::string_view data, std::string_view encoding);
// Preview of a partial body section: decode, convert the charset (at most 65,536 bytes), clean.
[[nodiscard]] std::string previewText(std::string_view data, const std::optional<bodyPart>& part, bool isHTML);
// Tags removed when HTML, white space collapsed, at most 200 code points plus "…".
[[nodiscard]] std::string cleanPreview(std::string_view text, bool isHTML);
// Script and style blocks and all tags replaced by spaces; HTML5 character references decoded.
[[nodiscard]] std::string htmlToText(std::string_view html);
// HTML5 character-reference decoding (named, decimal, hexadecimal), as in a text node.
[[nodiscard]] std::string decodeHTMLEntities(std::string_view text);

}  // namespace mail
