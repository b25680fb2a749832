// Mail records shared by every mail module and the store: folders, message summaries, fetched messages,
// their attachments and body structures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_bytes.h"
#include "base/time.h"
#include "mail/types.h"

namespace mail {

// One selectable mailbox with its special use and counts (0 when the server did not report them).
struct Folder {
  std::string Name;        // full mailbox name as listed, hierarchy included, UTF-8
  std::string Delimiter;   // the hierarchy delimiter as a one-character text; empty when none
  std::string SpecialUse;  // "inbox", "sent", "drafts", "trash", "junk", "archive", "flagged", "all", "important" or empty
  std::int64_t Unread = 0;
  std::int64_t Total = 0;
  std::uint32_t UIDValidity = 0;
  std::uint32_t LastUID = 0;  // UIDNEXT - 1; 0 when UIDNEXT is unknown
  bool operator==(const Folder&) const = default;
};

// What the message list needs of one message. Message IDs are kept without angle brackets.
struct MessageSummary {
  std::uint32_t UID = 0;
  std::string MessageID;
  std::string InReplyTo;                // first ID of In-Reply-To
  std::vector<std::string> References;  // in order of first appearance, no duplicates
  Address From;
  std::vector<Address> To;
  std::vector<Address> Cc;
  std::string Subject;
  std::string Preview;  // at most 200 code points of body text, plus "…" when cut
  base::Time Date;      // envelope date, else the internal date
  std::uint32_t Size = 0;
  bool Seen = false;
  bool Flagged = false;
  bool HasAttachments = false;
  bool operator==(const MessageSummary&) const = default;
};

// One non-body part of a fetched message, or a file to send (then only Filename, ContentType, Data count).
struct Attachment {
  std::string Part;         // IMAP part number such as "2" or "1.2"; empty when unknown
  std::string Filename;     // never empty in a parsed message
  std::string ContentType;  // lower-case media type without parameters
  std::string ContentID;    // without angle brackets
  bool Inline = false;      // meant to be shown inside the body
  std::int64_t Size = 0;    // bytes kept in Data
  base::SharedBytes Data;   // decoded content, possibly cut at the size limits; shared by every copy
  bool operator==(const Attachment&) const = default;
};

// A whole message: the summary refreshed from the real headers, the bodies and the attachments.
// Preview stays empty in a fetched message.
struct Message : MessageSummary {
  std::string Text;        // first inline text/plain part, UTF-8
  std::string HTML;        // first inline text/html part, UTF-8
  std::string RawHeaders;  // the raw header block, at most 65,536 bytes
  std::vector<Attachment> Attachments;
  bool operator==(const Message&) const = default;
};

// The MIME tree of a message as a server describes it (BODYSTRUCTURE).
struct BodyStructure {
  using Params = std::vector<std::pair<std::string, std::string>>;  // names lower-cased
  std::string type;     // lower case; "multipart" for a multipart node
  std::string subtype;  // lower case
  Params params;
  std::string id;
  std::string description;
  std::string encoding;
  std::uint32_t size = 0;
  std::optional<std::string> disposition;  // as sent; absent when NIL or not given
  Params dispositionParams;
  std::vector<BodyStructure> children;  // multipart only
  bool operator==(const BodyStructure&) const = default;

  [[nodiscard]] bool isMultipart() const { return type == "multipart"; }
  // A parameter by lower-case name, or empty.
  [[nodiscard]] static std::string param(const Params& params, std::string_view name);
};

// Size limits of message retrieval, in bytes.
inline constexpr std::int64_t kMaxMessageBytes = 52'428'800;     // whole message fetched
inline constexpr std::int64_t kMaxTextPartBytes = 10'485'760;    // one text/plain or text/html body
inline constexpr std::int64_t kMaxAttachmentBytes = 26'214'400;  // one attachment part
inline constexpr std::int64_t kMaxAttachmentsTotal = 52'428'800; // all attachments of a message
inline constexpr std::size_t kMaxRawHeaderBytes = 65'536;

}  // namespace mail
