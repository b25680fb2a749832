// Typed server responses of the IMAP engine: status replies, capabilities, LIST, STATUS, FETCH and the
// envelope and body-structure records inside FETCH.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mail/messages.h"

namespace mail::imap {

// One complete response as framed off the wire: the text of its lines with the literal markers
// ("{n}\r\n") kept in place, and the literal payloads in order. A literal over the reader's limit is
// skipped: its payload is empty and `skipped` holds its announced size.
struct RawResponse {
  struct Literal {
    std::string data;
    std::uint64_t skipped = 0;
  };
  std::string text;
  std::vector<Literal> literals;
};

// One envelope address; a group marker has no host.
struct EnvelopeAddress {
  std::string name;  // raw, may hold RFC 2047 words
  std::string mailbox;
  std::optional<std::string> host;
  bool operator==(const EnvelopeAddress&) const = default;
};

// ENVELOPE with its texts exactly as sent (no RFC 2047 decoding yet).
struct Envelope {
  std::string date;
  std::string subject;
  std::vector<EnvelopeAddress> from, sender, replyTo, to, cc, bcc;
  std::string inReplyTo;
  std::string messageID;
  bool operator==(const Envelope&) const = default;
};

// The MIME tree of a message as BODYSTRUCTURE describes it.
using BodyStructure = mail::BodyStructure;

// BODY[section]<origin> as returned.
struct BodySection {
  std::string section;  // what stood between the brackets, as sent
  std::optional<std::uint32_t> origin;
  std::optional<std::string> data;  // absent for NIL
  std::uint64_t skippedSize = 0;    // the literal exceeded the reader's limit and was not kept
  bool operator==(const BodySection&) const = default;
};

struct FetchData {
  std::uint32_t seq = 0;
  std::optional<std::uint32_t> uid;
  std::optional<Envelope> envelope;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internalDate;  // "dd-Mon-yyyy hh:mm:ss +zzzz"
  std::optional<std::int64_t> rfc822Size;
  std::optional<BodyStructure> body;
  std::vector<BodySection> sections;
  bool operator==(const FetchData&) const = default;
};

struct ListData {
  std::vector<std::string> attributes;
  std::string delimiter;  // empty when NIL
  std::string mailbox;    // decoded to UTF-8
  bool operator==(const ListData&) const = default;
};

struct StatusData {
  std::string mailbox;  // decoded to UTF-8
  std::optional<std::uint32_t> messages, uidNext, uidValidity, unseen;
  bool operator==(const StatusData&) const = default;
};

enum class Status { OK, NO, BAD, BYE, PREAUTH };

struct ResponseCode {
  std::string name;  // upper case
  std::string args;  // the rest up to "]", as sent
  bool operator==(const ResponseCode&) const = default;
};

struct StatusResponse {
  std::string tag;  // "*" for untagged
  Status status = Status::OK;
  std::optional<ResponseCode> code;
  std::string text;
  bool operator==(const StatusResponse&) const = default;
};

struct Continuation {
  std::string text;
  bool operator==(const Continuation&) const = default;
};

struct CapabilityData {
  std::vector<std::string> caps;  // upper case
  bool operator==(const CapabilityData&) const = default;
};

// "* n EXISTS", "* n EXPUNGE", "* n RECENT".
struct NumberData {
  std::string name;  // upper case
  std::uint32_t number = 0;
  bool operator==(const NumberData&) const = default;
};

// "* SEARCH n n ...": message numbers, or UIDs for UID SEARCH.
struct SearchData {
  std::vector<std::uint32_t> numbers;
  bool operator==(const SearchData&) const = default;
};

// Untagged data we do not use (FLAGS, ID, ENABLED, ...): only its keyword.
struct OtherData {
  std::string name;
  bool operator==(const OtherData&) const = default;
};

using Response = std::variant<StatusResponse, Continuation, CapabilityData, ListData, StatusData, FetchData,
                              NumberData, SearchData, OtherData>;

[[nodiscard]] const char* statusName(Status s);

// Readable forms for test failures (GoogleTest finds them by argument-dependent lookup): every field
// by name, texts quoted with escapes.
void PrintTo(const RawResponse& v, std::ostream* os);
void PrintTo(const EnvelopeAddress& v, std::ostream* os);
void PrintTo(const Envelope& v, std::ostream* os);
void PrintTo(const BodySection& v, std::ostream* os);
void PrintTo(const FetchData& v, std::ostream* os);
void PrintTo(const ListData& v, std::ostream* os);
void PrintTo(const StatusData& v, std::ostream* os);
void PrintTo(Status v, std::ostream* os);
void PrintTo(const ResponseCode& v, std::ostream* os);
void PrintTo(const StatusResponse& v, std::ostream* os);
void PrintTo(const Continuation& v, std::ostream* os);
void PrintTo(const CapabilityData& v, std::ostream* os);
void PrintTo(const NumberData& v, std::ostream* os);
void PrintTo(const SearchData& v, std::ostream* os);
void PrintTo(const OtherData& v, std::ostream* os);
void PrintTo(const Response& v, std::ostream* os);

}  // namespace mail::imap

namespace mail {
// Readable failures in tests of anything holding a body structure.
void PrintTo(const BodyStructure& v, std::ostream* os);
}  // namespace mail
