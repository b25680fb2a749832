// Pure helpers over accounts, servers and addresses.
#include "mail/types.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text.h"

namespace mail {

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

base::Error invalidAccount(std::string_view description) {
  return base::errorf("{}: {}", ErrInvalidAccount(), description);
}

TLSMode normalizeTLS(std::string_view security, int port, bool incoming) {
  const std::string s = base::toLower(base::trimSpace(security));
  if (s == "ssl" || s == "tls" || s == "implicit") return TLSMode(kTLSSSL);
  if (s == "none" || s == "plain" || s == "insecure") return TLSMode(kTLSNone);
  if (s == "starttls" || s == "start-tls") return TLSMode(kTLSStartTLS);
  switch (port) {
    case 25: case 143: case 587: return TLSMode(kTLSStartTLS);
    case 465: case 993: return TLSMode(kTLSSSL);
    default: return TLSMode(incoming ? kTLSSSL : kTLSStartTLS);
  }
}

Server normalizedServer(std::string_view host, int port, std::string_view security, bool incoming) {
  Server s{std::string(base::trimSpace(host)), port, normalizeTLS(security, port, incoming)};
  if (port == 0) {
    const bool ssl = s.TLS == kTLSSSL;
    s.Port = incoming ? (ssl ? 993 : 143) : (ssl ? 465 : 587);
  }
  return s;
}

std::string Server::Address() const {
  if (Host.find(':') != std::string::npos) return fmt::format("[{}]:{}", Host, Port);
  return fmt::format("{}:{}", Host, Port);
}

namespace {

bool isPlainPrintableASCII(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Display names go inside a quoted-string: backslash and double quote are escaped.
std::string quoteDisplayName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string encodeWordUTF8(std::string_view text) {
  // "=?utf-8?b?" + "?=" is 12 characters; 45 bytes of input give 60 of base64, within 75.
  constexpr std::size_t kMaxChunk = 45;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      const std::size_t size = base::decodeRune(text.substr(end)).size;
      if (end + size - i > kMaxChunk) break;
      end += size;
    }
    if (!out.empty()) out += ' ';
    out += "=?utf-8?b?" + base::base64Encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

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

std::string displayNameFromEmail(std::string_view email) {
  std::string_view local = email;
  if (const auto at = local.find('@'); at != std::string_view::npos && at != 0) local = local.substr(0, at);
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

std::string domainOfEmail(std::string_view email) {
  const std::string_view t = base::trimSpace(email);
  const auto at = t.rfind('@');
  if (at == std::string_view::npos) return {};
  std::string_view domain = base::trimSpace(t.substr(at + 1));
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  return base::toLower(domain);
}

}  // namespace mail
