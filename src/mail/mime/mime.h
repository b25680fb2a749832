// The MIME layer: reading header texts and whole messages over the MIME library, previews from body
// structures, and writing messages to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "mail/messages.h"
#include "mail/types.h"

namespace mail {

// --- Header texts: RFC 2047 words, dates, message IDs and charset conversion. --------------------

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

// The mailboxes of an RFC 5322 address list ("Name <a@b>, c@d", group members included), names
// RFC 2047-decoded; empty when nothing in it reads as a mailbox.
[[nodiscard]] std::vector<Address> parseAddressList(std::string_view text);

// --- Body structures: leaves, the preview part and the preview text. -----------------------------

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
[[nodiscard]] std::vector<bodyPart> collectLeafParts(const BodyStructure& body);
// The first text/plain leaf that is not an attachment, else the first such text/html leaf.
[[nodiscard]] std::optional<bodyPart> previewPart(const BodyStructure* body);
// Some leaf is an attachment by disposition or has a file name.
[[nodiscard]] bool bodyStructureHasAttachments(const BodyStructure& body);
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

// --- Reading a whole message. --------------------------------------------------------------------

// Parses raw with the MIME library. `body` (may be null) supplies the IMAP part numbers of the leaves;
// `summary` is what the result starts from. Text bodies are capped at 10 MiB each, one attachment at
// 25 MiB and all attachments together at 50 MiB.
[[nodiscard]] base::Result<Message> parseMessage(std::string_view raw, const BodyStructure* body,
                                                 const MessageSummary& summary);

// The bytes before the first empty line ("\r\n\r\n", else "\n\n", else all), at most 65,536 of them.
[[nodiscard]] std::string rawHeaderBlock(std::string_view raw);

// --- Writing a message to send. ------------------------------------------------------------------

struct Outgoing {
  Address From;  // filled from the account when its e-mail is blank
  std::vector<Address> To;
  std::vector<Address> Cc;
  std::vector<Address> Bcc;  // receive the message; never written into it
  std::string Subject;
  std::string Text;
  std::string HTML;
  std::vector<std::string> InReplyTo;   // message IDs, with or without angle brackets
  std::vector<std::string> References;  // message IDs
  std::vector<Attachment> Attachments;  // only Filename, ContentType and Data are used
  // Fixed when a message is queued, so that every attempt writes the same message and a copy already
  // delivered can be recognised. Empty / zero: a new Message-ID and the current time.
  std::string MessageID;  // without angle brackets
  base::Time Date;
};

// The written message and its SMTP envelope.
struct OutgoingMessage {
  std::string bytes;                    // the RFC 5322 message with CRLF line ends
  std::string envelopeFrom;             // From's e-mail, trimmed
  std::vector<std::string> recipients;  // To, Cc and Bcc e-mails, trimmed, blank ones left out
  std::string messageID;                // without angle brackets
};

// Writes the message: UTF-8 text parts in quoted-printable, attachments in base64, the message's own
// Message-ID and Date or else a new one and the current time. Line breaks in any header value the caller supplies are written as spaces, so
// no value can start a header of its own.
[[nodiscard]] base::Result<OutgoingMessage> buildOutgoingMessage(const Outgoing& message);

// "<id1> <id2>" from IDs with or without angle brackets; empty IDs are dropped, duplicates kept.
[[nodiscard]] std::string formatMessageIDs(const std::vector<std::string>& ids);

// The registered media type for a file name's extension, or empty when unknown.
[[nodiscard]] std::string mediaTypeForFilename(std::string_view filename);

// A new Message-ID (without brackets): 22 random letters and digits, "@" and the host name.
[[nodiscard]] std::string newMessageID();
// Whether id can be written as a Message-ID as it is: printable ASCII without brackets, quotes or spaces,
// with text on both sides of an "@".
[[nodiscard]] bool validMessageID(std::string_view id);

}  // namespace mail
