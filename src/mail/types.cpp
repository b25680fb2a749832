// Pure helpers over accounts, servers and addresses.
#include "mail/types.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text.h"

namespace mail {

// Each sentinel is a function-local static, built on its first call and returned as the same
// object on every later call, so callers can compare errors by identity; the four functions below
// follow the same pattern.
const base::Error& ErrInvalidAccount() {
  static const base::Error& e = base::newSentinel("mail: invalid account");
  return e;
}
const base::Error& ErrNotConnected() {
  static const base::Error& e = base::newSentinel("mail: not connected");
  return e;
}
const base::Error& ErrMessageNotFound() {
  static const base::Error& e = base::newSentinel("mail: message not found");
  return e;
}
const base::Error& ErrMessageTooLarge() {
  static const base::Error& e = base::newSentinel("mail: message exceeds the size limit");
  return e;
}
const base::Error& ErrNoAutomaticConfig() {
  static const base::Error& e = base::newSentinel("mail: no automatic server configuration found");
  return e;
}

// The message is the sentinel's text, then ": ", then the description; for example, "no email"
// gives "mail: invalid account: no email".
base::Error invalidAccount(std::string_view description) {
  return base::errorf("{}: {}", ErrInvalidAccount(), description);
}

// An explicit spelling wins over the port, matched after trimming and lower-casing, so " STARTTLS
// " gives starttls even on port 993. Empty or unknown spellings fall through to the port.
TLSMode normalizeTLS(std::string_view security, int port, bool incoming) {
  const std::string s = base::toLower(base::trimSpace(security));
  if (s == "ssl" || s == "tls" || s == "implicit") return TLSMode(kTLSSSL);
  if (s == "none" || s == "plain" || s == "insecure") return TLSMode(kTLSNone);
  if (s == "starttls" || s == "start-tls") return TLSMode(kTLSStartTLS);
  // Well-known ports decide first; any other port, including 0, depends only on direction. For
  // example, ("", 2525, outgoing) gives starttls and ("", 0, incoming) gives ssl.
  switch (port) {
    case 25: case 143: case 587: return TLSMode(kTLSStartTLS);
    case 465: case 993: return TLSMode(kTLSSSL);
    default: return TLSMode(incoming ? kTLSSSL : kTLSStartTLS);
  }
}

// The mode is chosen before the port is filled in, so a port of 0 takes the direction default in
// normalizeTLS. Examples: (host, 0, "", incoming) gives ssl on 993, and (host, 0, "none",
// outgoing) gives none on 587.
Server normalizedServer(std::string_view host, int port, std::string_view security, bool incoming) {
  Server s{std::string(base::trimSpace(host)), port, normalizeTLS(security, port, incoming)};
  // Only a zero port is replaced; an explicit port is kept even if it is not the usual port for
  // the chosen mode.
  if (port == 0) {
    const bool ssl = s.TLS == kTLSSSL;
    s.Port = incoming ? (ssl ? 993 : 143) : (ssl ? 465 : 587);
  }
  return s;
}

std::string Server::Address() const {
  // Any colon in the host is taken as an IPv6 literal and bracketed, so the last colon is plainly
  // the port separator; for example, "::1" on 993 gives "[::1]:993".
  if (Host.find(':') != std::string::npos) return fmt::format("[{}]:{}", Host, Port);
  return fmt::format("{}:{}", Host, Port);
}

namespace {

// Where char is signed, bytes 0x80 and up are negative and fail the first test; where it is
// unsigned they fail the second. Either way any non-ASCII byte returns false, and an empty string
// returns true.
bool isPlainPrintableASCII(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Display names go inside a quoted-string: backslash and double quote are escaped.
std::string quoteDisplayName(std::string_view name) {
  // For example, Ann "A" becomes "Ann \"A\"", with the outer quotes added here.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// Input is cut only between the code points that decodeRune reports, and each cut is at most 45
// bytes. For example, 50 ASCII bytes give two words of 45 and 5 bytes. Empty text gives an empty
// string.
std::string encodeWordUTF8(std::string_view text) {
  // "=?utf-8?b?" + "?=" is 12 characters; 45 bytes of input give 60 of base64, within 75.
  constexpr std::size_t kMaxChunk = 45;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      const std::size_t size = base::decodeRune(text.substr(end)).size;
      // A code point that would end past byte 45 starts the next word. Fifteen 3-byte characters
      // (45 bytes) fit in one word, and a sixteenth goes to the next.
      if (end + size - i > kMaxChunk) break;
      end += size;
    }
    // Adjacent encoded-words are joined by one space, which RFC 2047 decoders drop between
    // encoded-words.
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + base::base64Encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// If either part is empty, the other is returned alone, and both empty give "". Email is appended
// as it stands, without checks or quoting.
std::string Address::String() const {
  if (Email.empty()) return Name;
  if (Name.empty()) return Email;
  // Control characters (CR and LF among them) are not plain printable, so they only ever appear encoded.
  const std::string shown = isPlainPrintableASCII(Name) ? quoteDisplayName(Name) : encodeWordUTF8(Name);
  return shown + " <" + Email + ">";
}

std::string newAccountID(std::string_view email) {
  std::string id(base::trimSpace(email));
  std::erase(id, ' ');
  return base::toLower(id);
}

namespace {

// A "+tag" suffix is dropped unless the plus is the first character. Dots and underscores become
// spaces, and each word gets its first ASCII lower-case letter raised by the ASCII case offset of
// 32. For example, "john.doe+news" gives "John Doe". A local part such as "._" that leaves nothing
// gives the fixed fallback name.
std::string displayNameFromLocalPart(std::string_view local) {
  if (const auto plus = local.find('+'); plus != std::string_view::npos && plus != 0) local = local.substr(0, plus);
  std::string spaced(local);
  for (char& c : spaced) {
    if (c == '.' || c == '_') c = ' ';
  }
  const std::string_view trimmed = base::trimSpace(spaced);
  if (trimmed.empty()) return "邮箱账户";
  std::string out;
  for (std::string_view word : base::fields(trimmed)) {
    if (!out.empty()) out += ' ';
    std::string w(word);
    if (w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    out += w;
  }
  return out;
}

}  // namespace

std::string displayNameFromEmail(std::string_view email) {
  std::string_view local = email;
  // Without an "@", or with one at index 0, the whole text is used as the local part.
  if (const auto at = local.find('@'); at != std::string_view::npos && at != 0) local = local.substr(0, at);
  return displayNameFromLocalPart(local);
}

std::string domainOfEmail(std::string_view email) {
  const std::string_view t = base::trimSpace(email);
  const auto at = t.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view domain = base::trimSpace(t.substr(at + 1));
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  return base::toLower(domain);
}

namespace {

constexpr std::size_t kMaxAddressBytes = 254;  // RFC 5321 section 4.5.3.1.3, the path less its brackets
constexpr std::size_t kMaxLocalPartBytes = 64;
constexpr std::size_t kMaxLabelBytes = 63;

bool isAsciiAlnum(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9'); }

// Characters other than ASCII that may stand in a local part or a domain label: letters of any script.
// White space, the C1 controls and the full stops that IDNA maps to "." are not (a domain that changes
// when a resolver maps it is not the one the user typed).
bool isInternationalLetter(char32_t r) {
  if (r < 0xA0 || base::isUnicodeSpace(r) || r == 0x3002 || r == 0xFF0E || r == 0xFF61 || r == 0xFFFD) return false;
  // Invisible format characters (soft hyphen, zero-width spaces and joiners, direction overrides, the
  // byte-order mark) make one address look like another.
  const bool invisible = r == 0xAD || (r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
                         (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF;
  return !invisible;
}

// RFC 5322 atext without "%" and "!" (source routes through another host, and "%" starts a login-name
// placeholder) and "/" (a path separator wherever an account ID names a file).
bool isLocalPartCharacter(char32_t r) {
  // The search uses a UTF-32 view, so one decoded code point is matched against one character.
  constexpr std::u32string_view kAtomSpecials = U"#$&'*+-=?^_`{|}~";
  return isAsciiAlnum(r) || isInternationalLetter(r) || kAtomSpecials.find(r) != std::u32string_view::npos;
}

// Underscore is refused here although the local part allows it; dots are left to checkDomain.
bool isLabelCharacter(char32_t r) { return isAsciiAlnum(r) || r == '-' || isInternationalLetter(r); }

// The first character of text that isAllowed refuses (dots are the caller's), described for the error.
base::Error checkCharacters(std::string_view text, bool (*isAllowed)(char32_t)) {
  // Text is walked one decoded code point at a time. A dot always passes, because the callers
  // check where dots stand. Empty text returns no error.
  for (std::size_t i = 0; i < text.size();) {
    const base::DecodedRune rune = base::decodeRune(text.substr(i));
    if (!rune.valid) return base::errorf("invalid UTF-8 byte {}", base::quoted(text.substr(i, 1)));
    if (rune.rune != '.' && !isAllowed(rune.rune)) {
      return base::errorf("unexpected character {}", base::quoted(text.substr(i, rune.size)));
    }
    i += rune.size;
  }
  return {};
}

base::Error checkLocalPart(std::string_view local) {
  if (local.empty()) return base::Error("no local part before \"@\"");
  // The limit counts UTF-8 bytes, not characters, so 22 three-byte letters (66 bytes) are refused.
  if (local.size() > kMaxLocalPartBytes) return base::errorf("local part is longer than {} bytes", kMaxLocalPartBytes);
  if (base::Error err = checkCharacters(local, isLocalPartCharacter)) return err;
  // This is the dot-atom rule: ".a", "a." and "a..b" are refused.
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
    return base::Error("misplaced \".\" in the local part");
  }
  return {};
}

base::Error checkDomain(std::string_view domain) {
  // Empty domains return the shared sentinel so that callers can tell this case apart by identity.
  // "a@" and "a@." (after parse drops the final dot) both end here.
  if (domain.empty()) return ErrMissingEmailDomain();
  if (base::Error err = checkCharacters(domain, isLabelCharacter)) return err;
  // The bound start <= size makes the text after the last dot, or the whole domain when there is
  // none, a label of its own. The search returns npos at the end, and min turns that into size.
  // For example, "mail.example.com" checks "mail", "example" and "com", and then start becomes
  // size + 1 and the loop stops.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty()) return base::Error("empty label in the domain");
    if (label.size() > kMaxLabelBytes) return base::errorf("domain label is longer than {} bytes", kMaxLabelBytes);
    if (label.front() == '-' || label.back() == '-') return base::Error("domain label starts or ends with \"-\"");
    start = dot + 1;
  }
  return {};
}

// A display name: a quoted string, or words without the characters that structure an address list.
base::Error checkDisplayName(std::string_view name) {
  // In the quoted form, a backslash skips the next byte, so an escaped quote does not close the
  // string. The closing quote must be the last byte, and only the text between the quotes is
  // checked for control characters. An empty name passes.
  std::string_view content = name;
  if (name.starts_with('"')) {
    std::size_t i = 1;
    while (i < name.size() && name[i] != '"') i += name[i] == '\\' ? 2 : 1;
    // An opening quote with no closing one ends here, and so does a trailing backslash that steps
    // past the end.
    if (i >= name.size()) return base::Error("unterminated quoted display name");
    if (i + 1 != name.size()) return base::Error("text after the quoted display name");
    content = name.substr(1, i - 1);
  } else if (name.find_first_of("<>@,;:\"\\[]()") != std::string_view::npos) {
    return base::Error("display name holds a special character; quote it");
  }
  for (const char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the only control byte allowed. Bytes 0x80 and up pass, so UTF-8 names are accepted.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return base::Error("control character in the display name");
  }
  return {};
}

}  // namespace

const base::Error& ErrMissingEmailDomain() {
  static const base::Error& e = base::newSentinel("nothing after \"@\"");
  return e;
}

base::Result<EmailAddress> EmailAddress::parse(std::string_view addrSpec) {
  const std::string_view text = base::trimSpace(addrSpec);
  if (text.empty()) return base::fail(base::Error("empty address"));
  if (text.size() > kMaxAddressBytes) return base::fail(base::errorf("longer than {} bytes", kMaxAddressBytes));
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return base::fail(base::Error("missing \"@\""));
  if (text.find('@', at + 1) != std::string_view::npos) return base::fail(base::Error("more than one \"@\""));
  const std::string_view local = text.substr(0, at);
  std::string_view domain = text.substr(at + 1);
  // Only one dot is dropped, so "a@b.." leaves "b." and fails with an empty label.
  if (domain.ends_with('.')) domain.remove_suffix(1);  // the root of a fully qualified name
  if (base::Error err = checkLocalPart(local)) return base::fail(err);
  if (base::Error err = checkDomain(domain)) return base::fail(err);
  return EmailAddress(std::string(local), std::string(domain));
}

base::Result<EmailAddress> EmailAddress::parseMailbox(std::string_view text) {
  const std::string_view trimmed = base::trimSpace(text);
  if (!trimmed.ends_with('>')) return parse(trimmed);
  const std::size_t open = trimmed.rfind('<');
  if (open == std::string_view::npos) return base::fail(base::Error("\">\" without \"<\""));
  if (base::Error err = checkDisplayName(base::trimSpace(trimmed.substr(0, open)))) return base::fail(err);
  // The length excludes both brackets, so "Ann <>" parses "" and fails with "empty address".
  return parse(trimmed.substr(open + 1, trimmed.size() - open - 2));
}

std::string EmailAddress::mailDomain() const { return base::toLower(domain_); }
// Because parse admits no white space, newAccountID only lower-cases the address here.
std::string EmailAddress::accountID() const { return newAccountID(text()); }
std::string EmailAddress::displayName() const { return displayNameFromLocalPart(local_); }

}  // namespace mail
