// A message to send and its MIME form: headers, text and HTML bodies, attachments, generated IDs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mail/imap_types.h"
#include "mail/types.h"

namespace mail {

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
};

// The written message and its SMTP envelope.
struct OutgoingMessage {
  std::string bytes;                    // the RFC 5322 message with CRLF line ends
  std::string envelopeFrom;             // From's e-mail, trimmed
  std::vector<std::string> recipients;  // To, Cc and Bcc e-mails, trimmed, blank ones left out
  std::string messageID;                // without angle brackets
};

// Writes the message: UTF-8 text parts in quoted-printable, attachments in base64, a new Message-ID
// and the current Date. Line breaks in any header value the caller supplies are written as spaces, so
// no value can start a header of its own.
[[nodiscard]] base::Result<OutgoingMessage> buildOutgoingMessage(const Outgoing& message);

// "<id1> <id2>" from IDs with or without angle brackets; empty IDs are dropped, duplicates kept.
[[nodiscard]] std::string formatMessageIDs(const std::vector<std::string>& ids);

// The registered media type for a file name's extension, or empty when unknown.
[[nodiscard]] std::string mediaTypeForFilename(std::string_view filename);

// A new Message-ID (without brackets): 22 random letters and digits, "@" and the host name.
[[nodiscard]] std::string newMessageID();

}  // namespace mail
