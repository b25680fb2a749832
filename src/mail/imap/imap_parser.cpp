// Recursive-descent parser over one framed response. Each read function is named after the grammar rule
// it reads; generic values (atoms, strings, lists, NIL) are read first and then given their meaning.
#include "mail/imap/imap_parser.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "base/text.h"
#include "mail/imap/imap_utf7.h"

namespace mail::imap {

using base::Error;
using base::fail;
using base::Result;

namespace {

// Deep enough for any real body structure (message/rfc822 inside multiparts), shallow enough that a
// hostile server cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// Generic value read before its meaning is known. Atoms and strings keep their bytes in `text`;
// lists keep their items in `list`. An atom spelled NIL in any case becomes Nil but keeps its
// spelling in `text`. A literal the framer did not keep is a String with empty `text` and its size
// in `skipped`.
struct Value {
  enum class Kind { Nil, Atom, String, List } kind = Kind::Nil;
  std::string text;
  std::vector<Value> list;
  std::uint64_t skipped = 0;  // a literal that was not kept

  [[nodiscard]] bool isList() const { return kind == Kind::List; }
  [[nodiscard]] bool isNil() const { return kind == Kind::Nil; }
  [[nodiscard]] bool isStringLike() const { return kind == Kind::Atom || kind == Kind::String; }
};

// Every parse failure goes through here, so all of them share one message prefix.
Error syntax(std::string_view what) { return base::errorf("imap: malformed response: {}", what); }

// What we accept as part of an atom in a reply: looser than what we send, since servers put "\", "%", "*"
// and 8-bit bytes in flags and mailbox names.
bool isReplyAtomChar(char c) {
  // Rejects controls, space, DEL and the specials listed below. "[" is accepted here because
  // readAtom scans a section itself before this check is reached, while readTag has no such step.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '"': case ']': return false;
    default: return true;
  }
}

// The whole text must be consumed, so "12a", "" and " 12" all fail. For unsigned T, from_chars
// rejects a leading "-", and a value that does not fit T fails as out of range rather than
// wrapping.
template <typename T>
Result<T> toNumber(std::string_view text, const char* what) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return fail(base::errorf("imap: malformed response: bad {} {}", what, base::quoted(text)));
  }
  return v;
}

// Keeps a mailbox name readable when a server sends raw UTF-8 or a bare "&" instead of modified UTF-7.
std::string mailboxName(std::string_view wire) {
  // INBOX is matched without regard to case and always comes back in upper case. A name that does
  // not decode as modified UTF-7 is returned exactly as received.
  if (base::asciiLower(wire) == "inbox") return "INBOX";
  if (auto decoded = decodeMailboxName(wire)) return *decoded;
  return std::string(wire);
}

// Holds a view of the raw text, a cursor into it, and the index of the next unused entry in
// raw_.literals. Each "{n}" marker consumes the next literal in order. Literal bytes are moved out
// of raw_, so raw_ must outlive the parser and is not reusable afterwards.
class Parser {
 public:
  explicit Parser(RawResponse& raw) : raw_(raw), s_(raw.text) {
    // The framer leaves the final CRLF in place; the grammar below reads up to it.
    if (s_.ends_with("\r\n")) s_.remove_suffix(2);
    else if (s_.ends_with("\n")) s_.remove_suffix(1);
  }

  // The first byte chooses the response kind: "+" is a continuation whose remaining text is kept
  // whole, "*" is untagged, and anything else is a tag followed by a status. BYE and PREAUTH are
  // only valid untagged, so a tagged one is rejected.
  Result<Response> parseResponse() {
    if (consume('+')) {
      consume(' ');
      return Continuation{std::string(rest())};
    }
    if (consume('*')) {
      if (!consume(' ')) return fail(syntax("no space after \"*\""));
      return untagged();
    }
    BASE_TRY(auto tag, readTag());
    if (!consume(' ')) return fail(syntax("no space after tag"));
    BASE_TRY(auto status, respCondState(tag));
    if (status.status == Status::BYE || status.status == Status::PREAUTH) {
      return fail(syntax("tagged BYE or PREAUTH"));
    }
    return Response(std::move(status));
  }

 private:
  [[nodiscard]] bool atEnd() const { return pos_ >= s_.size(); }
  [[nodiscard]] char peek() const { return atEnd() ? '\0' : s_[pos_]; }
  // The atEnd test keeps consume('\0') from succeeding on the '\0' that peek returns past the end.
  bool consume(char c) {
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }
  // Takes everything left and moves the cursor to the end, so later consume calls fail.
  std::string_view rest() {
    std::string_view r = s_.substr(std::min(pos_, s_.size()));
    pos_ = s_.size();
    return r;
  }

  // Stops at "+" as well as at non-atom bytes, so a tag never contains "+".
  Result<std::string> readTag() {
    const std::size_t start = pos_;
    while (!atEnd() && isReplyAtomChar(peek()) && peek() != '+') ++pos_;
    if (pos_ == start) return fail(syntax("missing tag"));
    return std::string(s_.substr(start, pos_ - start));
  }

  // atom, or a fetch item name with its "[section]" and "<origin>".
  Result<std::string> readAtom() {
    // Example: "BODY[HEADER.FIELDS (\"Subject\")]<0>" is read as one item name. The bracketed part
    // is skipped as a unit, and "<", "0" and ">" are ordinary atom bytes.
    const std::size_t start = pos_;
    while (!atEnd()) {
      const char c = peek();
      if (c == '[') {
        // Section text may hold spaces, parentheses and quoted header names.
        ++pos_;
        bool quoted = false;
        while (!atEnd() && (quoted || peek() != ']')) {
          // Inside quotes, a backslash is stepped over here and the escaped byte is stepped over
          // below, so an escaped quote does not end the quoted run.
          if (peek() == '\\' && quoted) ++pos_;
          else if (peek() == '"') quoted = !quoted;
          if (peek() == '\r' || peek() == '\n') return fail(syntax("line break in section"));
          ++pos_;
        }
        if (!consume(']')) return fail(syntax("unterminated section"));
        continue;
      }
      if (!isReplyAtomChar(c)) break;
      ++pos_;
    }
    if (pos_ == start) return fail(syntax(fmt_at("expected an atom")));
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string fmt_at(std::string_view what) const {
    return std::string(what) + " at offset " + std::to_string(pos_);
  }

  // quoted = DQUOTE *QUOTED-CHAR DQUOTE
  Result<std::string> readQuoted() {
    ++pos_;  // opening quote
    std::string out;
    while (!atEnd()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') break;
      if (c == '\\') {
        if (atEnd()) break;
        out += s_[pos_++];
        continue;
      }
      out += c;
    }
    return fail(syntax("unterminated quoted string"));
  }

  // literal = "{" number ["+"] "}" CRLF *CHAR8; the framer put the bytes aside.
  Result<Value> readLiteral() {
    // The text between "{" and "}" is the size, with an optional trailing "+". The framer leaves
    // the CRLF that follows the marker in the text, so it must come next. Example: "{5}\r\n" with
    // kept data "hello" gives String "hello". A skipped literal is not checked against the size.
    const std::size_t close = s_.find('}', pos_);
    if (close == std::string_view::npos) return fail(syntax("unterminated literal marker"));
    std::string_view digits = s_.substr(pos_ + 1, close - pos_ - 1);
    if (digits.ends_with('+')) digits.remove_suffix(1);
    BASE_TRY(auto size, toNumber<std::uint64_t>(digits, "literal size"));
    pos_ = close + 1;
    if (!s_.substr(pos_).starts_with("\r\n")) return fail(syntax("literal marker not at end of line"));
    pos_ += 2;
    if (literal_ >= raw_.literals.size()) return fail(syntax("literal missing"));
    RawResponse::Literal& lit = raw_.literals[literal_++];
    Value v;
    v.kind = Value::Kind::String;
    if (lit.skipped) {
      v.skipped = lit.skipped;
    } else {
      if (lit.data.size() != size) return fail(syntax("literal size mismatch"));
      v.text = std::move(lit.data);
    }
    return v;
  }

  // Depth grows by one for each list level. This also bounds the recursion of bodyStructure, which
  // only descends through Values that were built here.
  Result<Value> readValue(int depth) {
    if (depth > kMaxDepth) return fail(syntax("nesting too deep"));
    const char c = peek();
    if (atEnd()) return fail(syntax("unexpected end of response"));
    if (c == '(') {
      ++pos_;
      Value v;
      v.kind = Value::Kind::List;
      // Example: "((a)(b) c)" is accepted because a list item may touch the next "(", but "(a b)c"
      // fails at "c". "(a )" is also accepted, because of the early return below.
      while (!consume(')')) {
        if (atEnd()) return fail(syntax("unterminated list"));
        // Parenthesised items may follow each other without a space (1*body, 1*address).
        if (!v.list.empty() && !consume(' ') && !(v.list.back().isList() && peek() == '(')) {
          return fail(syntax(fmt_at("expected space in list")));
        }
        // Some servers put a space before ")"; tolerate it.
        if (consume(')')) return v;
        BASE_TRY(auto item, readValue(depth + 1));
        v.list.push_back(std::move(item));
      }
      return v;
    }
    if (c == '"') {
      BASE_TRY(auto q, readQuoted());
      return Value{Value::Kind::String, std::move(q), {}, 0};
    }
    if (c == '{') return readLiteral();
    BASE_TRY(auto atom, readAtom());
    Value v{Value::Kind::Atom, std::move(atom), {}, 0};
    // Atoms become Nil here, and quoted strings never do, so "NIL" in quotes stays a String.
    if (base::asciiLower(v.text) == "nil") v.kind = Value::Kind::Nil;
    return v;
  }

  // Lists and skipped literals are refused because their text would be empty or meaningless.
  Result<std::string> readAString() {
    BASE_TRY(auto v, readValue(0));
    if (v.isList() || v.skipped) return fail(syntax("expected a string"));
    return std::move(v.text);
  }

  // resp-cond-state / resp-cond-bye: status SP resp-text
  Result<StatusResponse> respCondState(std::string tag) {
    BASE_TRY(auto word, readAtom());
    const std::string upper = toUpper(word);
    StatusResponse r;
    r.tag = std::move(tag);
    if (upper == "OK") r.status = Status::OK;
    else if (upper == "NO") r.status = Status::NO;
    else if (upper == "BAD") r.status = Status::BAD;
    else if (upper == "BYE") r.status = Status::BYE;
    else if (upper == "PREAUTH") r.status = Status::PREAUTH;
    else return fail(syntax("unknown status " + base::quoted(word)));
    consume(' ');
    if (consume('[')) {
      const std::size_t close = s_.find(']', pos_);
      if (close == std::string_view::npos) return fail(syntax("unterminated response code"));
      std::string_view code = s_.substr(pos_, close - pos_);
      const std::size_t space = code.find(' ');
      ResponseCode rc;
      rc.name = toUpper(code.substr(0, space));
      if (space != std::string_view::npos) rc.args = std::string(code.substr(space + 1));
      r.code = std::move(rc);
      pos_ = close + 1;
      consume(' ');
    }
    r.text = std::string(rest());
    return r;
  }

  // Only a to z change. Other bytes, including 8-bit ones, pass through unchanged.
  static std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }

  // A leading digit means message data such as "* 3 EXISTS", which gives NumberData{"EXISTS", 3}.
  // FETCH is the only kind whose payload is parsed. For the status words, the cursor is rewound so
  // that respCondState reads the word again, with "*" as the tag. An unknown kind keeps only its
  // name, and the rest of the line is dropped.
  Result<Response> untagged() {
    if (peek() >= '0' && peek() <= '9') {
      BASE_TRY(auto num, readAtom());
      BASE_TRY(auto n, toNumber<std::uint32_t>(num, "message number"));
      if (!consume(' ')) return fail(syntax("no space after message number"));
      BASE_TRY(auto kind, readAtom());
      const std::string name = toUpper(kind);
      if (name == "FETCH") {
        if (!consume(' ')) return fail(syntax("no space after FETCH"));
        return fetch(n);
      }
      return NumberData{name, n};
    }
    const std::size_t save = pos_;
    BASE_TRY(auto word, readAtom());
    const std::string name = toUpper(word);
    if (name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH") {
      pos_ = save;
      BASE_TRY(auto status, respCondState("*"));
      return Response(std::move(status));
    }
    if (name == "CAPABILITY") {
      CapabilityData caps;
      for (std::string_view cap : base::fields(rest())) caps.caps.push_back(toUpper(cap));
      return caps;
    }
    if (name == "LIST" || name == "LSUB") {
      if (!consume(' ')) return fail(syntax("no space after LIST"));
      return mailboxList();
    }
    if (name == "STATUS") {
      if (!consume(' ')) return fail(syntax("no space after STATUS"));
      return status();
    }
    if (name == "SEARCH") return search();
    return OtherData{name};
  }

  // mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
  //                [SP mbox-list-extended]        (RFC 5258: CHILDINFO, OLDNAME, ...)
  Result<Response> mailboxList() {
    BASE_TRY(auto attrs, readValue(0));
    if (!attrs.isList()) return fail(syntax("LIST attributes are not a list"));
    ListData data;
    for (const Value& a : attrs.list) {
      if (!a.isStringLike()) return fail(syntax("bad LIST attribute"));
      data.attributes.push_back(a.text);
    }
    if (!consume(' ')) return fail(syntax("no space after LIST attributes"));
    BASE_TRY(auto delim, readValue(0));
    if (!delim.isNil()) {
      if (delim.kind != Value::Kind::String || delim.text.size() != 1) return fail(syntax("bad delimiter"));
      data.delimiter = delim.text;
    }
    if (!consume(' ')) return fail(syntax("no space after delimiter"));
    BASE_TRY(auto name, readAString());
    data.mailbox = mailboxName(name);
    if (consume(' ')) {
      auto extended = readValue(0);  // read for well-formedness; nothing in it is used
      if (!extended) return fail(extended.error());
    }
    return data;
  }

  // mailbox-data =/ "SEARCH" *(SP nz-number); with CONDSTORE a "(MODSEQ n)" may follow, which we do not use.
  Result<Response> search() {
    SearchData data;
    for (std::string_view word : base::fields(rest())) {
      if (word.starts_with('(')) break;
      BASE_TRY(auto n, toNumber<std::uint32_t>(word, "SEARCH result"));
      data.numbers.push_back(n);
    }
    return data;
  }

  // status-att-list = status-att-val *(SP status-att-val)
  Result<Response> status() {
    BASE_TRY(auto name, readAString());
    StatusData data;
    data.mailbox = mailboxName(name);
    consume(' ');
    BASE_TRY(auto items, readValue(0));
    if (!items.isList() || items.list.size() % 2 != 0) return fail(syntax("bad STATUS items"));
    for (std::size_t i = 0; i < items.list.size(); i += 2) {
      const std::string key = toUpper(items.list[i].text);
      std::optional<std::uint32_t>* slot = key == "MESSAGES"      ? &data.messages
                                           : key == "UIDNEXT"     ? &data.uidNext
                                           : key == "UIDVALIDITY" ? &data.uidValidity
                                           : key == "UNSEEN"      ? &data.unseen
                                                                  : nullptr;
      if (!slot) continue;  // SIZE, RECENT, HIGHESTMODSEQ, ... may be 64-bit; not ours
      BASE_TRY(auto n, toNumber<std::uint32_t>(items.list[i + 1].text, "STATUS value"));
      *slot = n;
    }
    return data;
  }

  // msg-att = "(" (msg-att-dynamic / msg-att-static) *(SP ...) ")"
  Result<Response> fetch(std::uint32_t seq) {
    if (!consume('(')) return fail(syntax("FETCH data is not a list"));
    FetchData data;
    data.seq = seq;
    bool first = true;
    while (!consume(')')) {
      if (atEnd()) return fail(syntax("unterminated FETCH data"));
      if (!first && !consume(' ')) return fail(syntax(fmt_at("expected space in FETCH data")));
      first = false;
      BASE_TRY(auto item, readAtom());
      if (!consume(' ')) return fail(syntax("no space after FETCH item"));
      BASE_TRY(auto value, readValue(0));
      if (Error e = fetchItem(data, item, value)) return fail(e);
    }
    return data;
  }

  // Names are matched without regard to case. A repeated item overwrites the earlier one, except
  // for sections, which accumulate. Plain "BODY" is a body structure, while "BODY[" forms are
  // content.
  static Error fetchItem(FetchData& data, const std::string& item, Value& value) {
    const std::string upper = toUpper(item);
    if (upper == "UID") {
      BASE_TRY(data.uid, toNumber<std::uint32_t>(value.text, "UID"));
    } else if (upper == "FLAGS") {
      if (!value.isList()) return syntax("FLAGS is not a list");
      std::vector<std::string> flags;
      for (const Value& f : value.list) flags.push_back(f.text);
      data.flags = std::move(flags);
    } else if (upper == "INTERNALDATE") {
      data.internalDate = value.text;
    } else if (upper == "RFC822.SIZE") {
      // Example: "99999999999999999999" overflows int64 but is all digits, so it is kept as the
      // int64 maximum. "12x" fails the response.
      auto n = toNumber<std::int64_t>(value.text, "RFC822.SIZE");
      // Beyond 64 bits the value only has to read as "very large".
      data.rfc822Size = n ? *n : std::numeric_limits<std::int64_t>::max();
      if (!n && value.text.find_first_not_of("0123456789") != std::string::npos) return n.error();
    } else if (upper == "ENVELOPE") {
      BASE_TRY(auto env, envelope(value));
      data.envelope = std::move(env);
    } else if (upper == "BODYSTRUCTURE" || upper == "BODY") {
      BASE_TRY(data.body, bodyStructure(value));
    } else if (upper.starts_with("BODY[") || upper == "RFC822" || upper == "RFC822.TEXT" ||
               upper == "RFC822.HEADER") {
      BASE_TRY(auto section, bodySection(item, value));
      data.sections.push_back(std::move(section));
    }
    // MODSEQ, X-GM-*, BINARY[...] and the like are not asked for and are ignored.
    return {};
  }

  // readAtom only returns a "BODY[" name after consuming its "]", so rfind always finds one. The
  // section keeps its received case. Example: "BODY[1.2]<100>" gives section "1.2" and origin 100.
  // Plain RFC822 gives an empty section. A NIL value leaves data empty.
  static Result<BodySection> bodySection(const std::string& item, Value& value) {
    BodySection s;
    const std::string upper = toUpper(item);
    if (upper == "RFC822.TEXT") {
      s.section = "TEXT";
    } else if (upper == "RFC822.HEADER") {
      s.section = "HEADER";
    } else if (upper.starts_with("BODY[")) {
      const std::size_t close = item.rfind(']');
      s.section = item.substr(5, close - 5);
      std::string_view tail = std::string_view(item).substr(close + 1);
      if (!tail.empty()) {
        if (!tail.starts_with('<') || !tail.ends_with('>')) return fail(syntax("bad section origin"));
        BASE_TRY(s.origin, toNumber<std::uint32_t>(tail.substr(1, tail.size() - 2), "section origin"));
      }
    }
    if (value.isList()) return fail(syntax("section data is a list"));
    s.skippedSize = value.skipped;
    if (!value.isNil()) s.data = std::move(value.text);
    return s;
  }

  // Atoms and strings give their text. NIL, lists and skipped literals give an empty string.
  static std::string nstring(const Value& v) { return v.isStringLike() ? v.text : std::string(); }

  // Each address is (name adl mailbox host), and adl is not kept. A NIL host leaves host unset,
  // which is how RFC 3501 marks the start and end of a group, so those markers survive in the
  // list.
  static Result<std::vector<EnvelopeAddress>> addressList(const Value& v) {
    std::vector<EnvelopeAddress> out;
    if (v.isNil()) return out;
    if (!v.isList()) return fail(syntax("address list is not a list"));
    for (const Value& a : v.list) {
      if (!a.isList() || a.list.size() != 4) return fail(syntax("bad envelope address"));
      EnvelopeAddress addr{nstring(a.list[0]), nstring(a.list[2]), std::nullopt};
      if (!a.list[3].isNil()) addr.host = nstring(a.list[3]);
      out.push_back(std::move(addr));
    }
    return out;
  }

  // envelope = "(" env-date SP env-subject SP env-from SP env-sender SP env-reply-to SP env-to SP
  //            env-cc SP env-bcc SP env-in-reply-to SP env-message-id ")"
  static Result<Envelope> envelope(const Value& v) {
    if (!v.isList() || v.list.size() != 10) return fail(syntax("bad ENVELOPE"));
    Envelope e;
    e.date = nstring(v.list[0]);
    e.subject = nstring(v.list[1]);
    // Fields 2 to 7 of the envelope are the six address lists, in this order.
    std::vector<EnvelopeAddress>* lists[] = {&e.from, &e.sender, &e.replyTo, &e.to, &e.cc, &e.bcc};
    for (int i = 0; i < 6; ++i) {
      BASE_TRY(auto l, addressList(v.list[2 + i]));
      *lists[i] = std::move(l);
    }
    e.inReplyTo = nstring(v.list[8]);
    e.messageID = nstring(v.list[9]);
    return e;
  }

  // The list is read as flat key/value pairs. Keys are lower-cased and values are not. A trailing
  // odd element is dropped, and a non-list such as NIL gives no parameters.
  static BodyStructure::Params params(const Value& v) {
    BodyStructure::Params out;
    if (!v.isList()) return out;
    for (std::size_t i = 0; i + 1 < v.list.size(); i += 2) {
      out.emplace_back(base::asciiLower(v.list[i].text), v.list[i + 1].text);
    }
    return out;
  }

  // (type params). The disposition type keeps its case. A NIL or empty value leaves both fields
  // unset.
  static void disposition(const Value& v, BodyStructure& b) {
    if (!v.isList() || v.list.empty() || !v.list[0].isStringLike()) return;
    b.disposition = v.list[0].text;
    if (v.list.size() > 1) b.dispositionParams = params(v.list[1]);
  }

  // body = "(" (body-type-1part / body-type-mpart) ")"
  static Result<BodyStructure> bodyStructure(const Value& v) {
    if (!v.isList() || v.list.empty()) return fail(syntax("bad BODYSTRUCTURE"));
    BodyStructure b;
    const auto& items = v.list;
    if (items[0].isList()) {
      // body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
      std::size_t i = 0;
      for (; i < items.size() && items[i].isList(); ++i) {
        BASE_TRY(auto child, bodyStructure(items[i]));
        b.children.push_back(std::move(child));
      }
      if (i >= items.size()) return fail(syntax("multipart without subtype"));
      b.type = "multipart";
      b.subtype = base::asciiLower(items[i].text);
      if (i + 1 < items.size()) b.params = params(items[i + 1]);
      if (i + 2 < items.size()) disposition(items[i + 2], b);
      return b;
    }
    // body-type-1part: type subtype params id description encoding octets ...
    if (items.size() < 7) return fail(syntax("single part body too short"));
    b.type = base::asciiLower(items[0].text);
    b.subtype = base::asciiLower(items[1].text);
    b.params = params(items[2]);
    b.id = nstring(items[3]);
    b.description = nstring(items[4]);
    b.encoding = nstring(items[5]);
    BASE_TRY(const std::uint64_t size, toNumber<std::uint64_t>(items[6].text, "body size"));
    // Sizes beyond 32 bits are clamped to the 32-bit maximum instead of failing.
    b.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
    // ext is the index of body-fld-md5, which follows the seven basic fields and any type-specific
    // ones. message/rfc822 and message/global add envelope, body and lines, so ext is 10. text
    // adds lines, so ext is 8. The disposition is at ext + 1. Short BODY responses carry no
    // extensions and keep no disposition.
    std::size_t ext = 7;
    const bool message = b.type == "message" && (b.subtype == "rfc822" || b.subtype == "global");
    if (message && items.size() >= 10 && items[7].isList() && items[8].isList()) {
      ext = 10;  // envelope, body, lines; the inner structure is not used
    } else if (b.type == "text") {
      ext = 8;  // lines
    }
    // body-ext-1part = body-fld-md5 [SP body-fld-dsp [SP body-fld-lang ...]]
    if (ext + 1 < items.size()) disposition(items[ext + 1], b);
    return b;
  }

  RawResponse& raw_;
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t literal_ = 0;
};

}  // namespace

// Parser holds a reference to `raw` and moves literal data out of it, so the caller's object is
// consumed.
Result<Response> parseResponse(RawResponse&& raw) { return Parser(raw).parseResponse(); }

Result<DateTime> parseInternalDate(std::string_view text) {
  // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
  text = base::trimAsciiSpace(text);
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  auto bad = [&] { return fail(base::errorf("imap: bad internal date {}", base::quoted(text))); };
  const std::size_t d1 = text.find('-');
  // The layout is fixed after the first "-". Example: "17-Jul-1996 02:44:25 -0700" has d1 = 2 and
  // size 26 = d1 + 24. A space-padded day such as " 7" is trimmed. The separators at the fixed
  // offsets are not checked.
  if (d1 == std::string_view::npos || text.size() != d1 + 24) return bad();
  auto day = toNumber<int>(base::trimAsciiSpace(text.substr(0, d1)), "day");
  const std::string month = base::asciiLower(text.substr(d1 + 1, 3));
  auto year = toNumber<int>(text.substr(d1 + 5, 4), "year");
  auto hour = toNumber<int>(text.substr(d1 + 10, 2), "hour");
  auto minute = toNumber<int>(text.substr(d1 + 13, 2), "minute");
  auto second = toNumber<int>(text.substr(d1 + 16, 2), "second");
  const std::string_view zone = text.substr(d1 + 19);
  if (!day || !year || !hour || !minute || !second || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) {
    return bad();
  }
  auto zoneValue = toNumber<int>(zone.substr(1), "zone");
  int m = -1;
  for (int i = 0; i < 12; ++i) {
    if (months[i] == month) m = i + 1;
  }
  // A second of 60 is allowed so that leap seconds pass.
  if (!zoneValue || m < 0 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return bad();
  // Days from civil (proleptic Gregorian), valid for any year.
  const int y = *year - (m <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + *day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
  // The zone is read as hhmm. Example: "-0700" gives zoneValue 700 and offset -25200.
  const int offset = (zone[0] == '-' ? -1 : 1) * ((*zoneValue / 100) * 3600 + (*zoneValue % 100) * 60);
  DateTime dt;
  // Subtracting the offset gives UTC. Example: 02:44:25 at -0700 on 17 July 1996 is stored as
  // 09:44:25 UTC.
  dt.unix = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
  dt.offsetSeconds = offset;
  return dt;
}

}  // namespace mail::imap
