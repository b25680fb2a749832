// Helpers of the typed IMAP responses, and their readable printing, so that a failed comparison shows
// which field differs.
#include <ostream>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "mail/imap/imap_response.h"

namespace mail::imap {

// Each of the five enumerators maps to its keyword; "?" is returned only for a value outside them,
// such as one cast from an integer.
const char* statusName(Status s) {
  switch (s) {
    case Status::OK: return "OK";
    case Status::NO: return "NO";
    case Status::BAD: return "BAD";
    case Status::BYE: return "BYE";
    case Status::PREAUTH: return "PREAUTH";
  }
  return "?";
}


namespace {

// Every text in the printed forms goes through base::quoted, so it is quoted with escapes.
std::string q(std::string_view s) { return base::quoted(s); }

// An empty optional prints "none". A string is quoted, and any other type goes through fmt's
// default format, so optional<uint32_t>{7} prints 7.
template <typename T>
std::string maybe(const std::optional<T>& v) {
  if (!v) return "none";
  if constexpr (std::is_same_v<T, std::string>) return q(*v);
  else return fmt::format("{}", *v);
}

// `out` holds only "[" until the first element is appended, so `size() > 1` tells whether a ", "
// separator is due. {"a", "b"} gives the two quoted texts joined by ", " inside brackets.
std::string strings(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) out += (out.size() > 1 ? ", " : "") + q(s);
  return out + "]";
}

// Uses the same separator test as `strings`, with braces, and each pair printed as quoted key,
// colon, quoted value.
std::string params(const BodyStructure::Params& list) {
  std::string out = "{";
  for (const auto& [key, value] : list) out += (out.size() > 1 ? ", " : "") + q(key) + ": " + q(value);
  return out + "}";
}

// The host goes through `maybe`, so a group marker (no host) prints "none" while an empty host
// prints as a quoted empty text.
std::string address(const EnvelopeAddress& a) {
  return fmt::format("{{name {} mailbox {} host {}}}", q(a.name), q(a.mailbox), maybe(a.host));
}

std::string addresses(const std::vector<EnvelopeAddress>& list) {
  std::string out = "[";
  for (const EnvelopeAddress& a : list) out += (out.size() > 1 ? ", " : "") + address(a);
  return out + "]";
}

std::string envelope(const Envelope& e) {
  return fmt::format(
      "Envelope{{date {} subject {} from {} sender {} replyTo {} to {} cc {} bcc {} inReplyTo {} messageID {}}}",
      q(e.date), q(e.subject), addresses(e.from), addresses(e.sender), addresses(e.replyTo), addresses(e.to),
      addresses(e.cc), addresses(e.bcc), q(e.inReplyTo), q(e.messageID));
}

// Recurses into each child, so the output nests as deep as the MIME tree. Children are joined with
// ", " inside the "children [...]" slot.
std::string body(const BodyStructure& b) {
  std::string children;
  for (const BodyStructure& c : b.children) children += (children.empty() ? "" : ", ") + body(c);
  return fmt::format(
      "Body{{{}/{} params {} id {} description {} encoding {} size {} disposition {} dispositionParams {} "
      "children [{}]}}",
      b.type, b.subtype, params(b.params), q(b.id), q(b.description), q(b.encoding), b.size, maybe(b.disposition),
      params(b.dispositionParams), children);
}

// Long section data is cut so that a failure with a large body stays readable.
std::string section(const BodySection& s) {
  // A NIL section prints "none". Data of up to 200 bytes is quoted whole. A 5000-byte body prints
  // its first 200 bytes quoted, then "... (5000 bytes)".
  std::string data = "none";
  if (s.data) {
    data = s.data->size() <= 200 ? q(*s.data) : fmt::format("{}... ({} bytes)", q(s.data->substr(0, 200)), s.data->size());
  }
  return fmt::format("Section{{{} origin {} data {} skippedSize {}}}", q(s.section), maybe(s.origin), data,
                     s.skippedSize);
}

// Absent optionals print "none". A FLAGS item that is present but empty prints "[]", so the two
// cases stay apart in a failure message.
std::string fetch(const FetchData& f) {
  std::string sections;
  for (const BodySection& s : f.sections) sections += (sections.empty() ? "" : ", ") + section(s);
  return fmt::format(
      "FetchData{{seq {} uid {} flags {} internalDate {} rfc822Size {} envelope {} body {} sections [{}]}}", f.seq,
      maybe(f.uid), f.flags ? strings(*f.flags) : "none", maybe(f.internalDate), maybe(f.rfc822Size),
      f.envelope ? envelope(*f.envelope) : "none", f.body ? body(*f.body) : "none", sections);
}

// Prints the name and the quoted arguments in brackets, or "none" when the response carried no
// code.
std::string code(const std::optional<ResponseCode>& c) {
  return c ? fmt::format("[{} {}]", c->name, q(c->args)) : "none";
}

}  // namespace

// Literal payloads are shown only by their size. A skipped literal shows 0 bytes plus the
// announced size it had.
void PrintTo(const RawResponse& v, std::ostream* os) {
  *os << "RawResponse{text " << q(v.text) << " literals [";
  for (std::size_t i = 0; i < v.literals.size(); ++i) {
    *os << (i ? ", " : "") << v.literals[i].data.size() << " bytes";
    if (v.literals[i].skipped) *os << " (skipped " << v.literals[i].skipped << ")";
  }
  *os << "]}";
}
void PrintTo(const EnvelopeAddress& v, std::ostream* os) { *os << address(v); }
void PrintTo(const Envelope& v, std::ostream* os) { *os << envelope(v); }
void PrintTo(const BodySection& v, std::ostream* os) { *os << section(v); }
void PrintTo(const FetchData& v, std::ostream* os) { *os << fetch(v); }
void PrintTo(const ListData& v, std::ostream* os) {
  *os << "ListData{attributes " << strings(v.attributes) << " delimiter " << q(v.delimiter) << " mailbox "
      << q(v.mailbox) << "}";
}
void PrintTo(const StatusData& v, std::ostream* os) {
  *os << fmt::format("StatusData{{mailbox {} messages {} uidNext {} uidValidity {} unseen {}}}", q(v.mailbox),
                     maybe(v.messages), maybe(v.uidNext), maybe(v.uidValidity), maybe(v.unseen));
}
void PrintTo(Status v, std::ostream* os) { *os << statusName(v); }
void PrintTo(const ResponseCode& v, std::ostream* os) { *os << code(v); }
void PrintTo(const StatusResponse& v, std::ostream* os) {
  *os << fmt::format("StatusResponse{{tag {} {} code {} text {}}}", q(v.tag), statusName(v.status), code(v.code),
                     q(v.text));
}
void PrintTo(const Continuation& v, std::ostream* os) { *os << "Continuation{" << q(v.text) << "}"; }
void PrintTo(const CapabilityData& v, std::ostream* os) { *os << "CapabilityData" << strings(v.caps); }
// The number comes before the name, in the order the untagged line has on the wire.
void PrintTo(const NumberData& v, std::ostream* os) { *os << "NumberData{" << v.number << " " << v.name << "}"; }
void PrintTo(const SearchData& v, std::ostream* os) {
  *os << "SearchData[" << fmt::format("{}", fmt::join(v.numbers, " ")) << "]";
}
void PrintTo(const OtherData& v, std::ostream* os) { *os << "OtherData{" << q(v.name) << "}"; }
// std::visit calls the PrintTo overload of whichever alternative the variant holds. Each of the
// nine alternatives has an overload above.
void PrintTo(const Response& v, std::ostream* os) {
  std::visit([os](const auto& alternative) { PrintTo(alternative, os); }, v);
}

}  // namespace mail::imap

namespace mail {

// BodyStructure is an alias of mail::BodyStructure, so argument-dependent lookup searches
// namespace mail, not mail::imap. This overload must live here for it to be found.
void PrintTo(const BodyStructure& v, std::ostream* os) { *os << imap::body(v); }

}  // namespace mail
