// Account, server and address records of the mail layer, its sentinel errors and the small pure helpers.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace mail {

// Connection security: "ssl" (implicit TLS), "starttls" (mandatory upgrade) or "none".
using TLSMode = std::string;
inline constexpr std::string_view kTLSSSL = "ssl";
inline constexpr std::string_view kTLSStartTLS = "starttls";
inline constexpr std::string_view kTLSNone = "none";

struct Server {
  std::string Host;  // host name or IP literal, never with a port
  int Port = 0;      // 0 asks for the default port of the security mode
  TLSMode TLS;

  // The dial address: "host:port", or "[host]:port" for an IPv6 literal.
  [[nodiscard]] std::string Address() const;
  bool operator==(const Server&) const = default;
};

struct Account {
  std::string ID;
  std::string Name;
  std::string Email;
  std::string Username;  // empty: Email is the login name
  std::string Auth;      // "password" or "oauth2"; empty means "password"
  std::string Provider;  // a preset key or "custom"; may be empty
  Server IMAP;
  Server SMTP;
  bool operator==(const Account&) const = default;
};

struct Address {
  std::string Name;
  std::string Email;

  // RFC 5322 mailbox text: the name quoted (RFC 2047 for non-ASCII) and the address in angle brackets.
  [[nodiscard]] std::string String() const;
  bool operator==(const Address&) const = default;
};

// Process-wide sentinels, compared by identity through the wrapping chain.
[[nodiscard]] const base::Error& ErrInvalidAccount();     // "mail: invalid account"
[[nodiscard]] const base::Error& ErrNotConnected();       // "mail: not connected"
[[nodiscard]] const base::Error& ErrMessageNotFound();    // "mail: message not found"
[[nodiscard]] const base::Error& ErrMessageTooLarge();    // "mail: message exceeds the size limit"
[[nodiscard]] const base::Error& ErrNoAutomaticConfig();  // "mail: no automatic server configuration found"

// "%w: description" around ErrInvalidAccount, the form of every input-validation failure.
[[nodiscard]] base::Error invalidAccount(std::string_view description);

[[nodiscard]] TLSMode normalizeTLS(std::string_view security, int port, bool incoming);
[[nodiscard]] Server normalizedServer(std::string_view host, int port, std::string_view security, bool incoming);

// One e-mail address, read once where it enters and handed on as this value, so that the code after
// the edge never splits, trims or checks address text again. Only parse and parseMailbox make one.
class EmailAddress final {
 public:
  // A bare addr-spec, white space around it trimmed: exactly one "@"; a dot-atom local part of at
  // most 64 bytes (letters and digits in any script and the RFC 5322 atom characters except "%", "!"
  // and "/"); a domain of letter-digit-hyphen labels (internationalised ones as UTF-8) with one final
  // dot allowed and dropped; at most 254 bytes in all. No white space, control character, comma,
  // semicolon, angle bracket or quote anywhere. The error says what is wrong; one with nothing
  // after the "@" is ErrMissingEmailDomain.
  [[nodiscard]] static base::Result<EmailAddress> parse(std::string_view addrSpec);
  // What a user types: an addr-spec, or a display name followed by the addr-spec in angle brackets
  // (the name is checked and dropped).
  [[nodiscard]] static base::Result<EmailAddress> parseMailbox(std::string_view text);

  [[nodiscard]] const std::string& localPart() const { return local_; }
  // As written, without the final dot.
  [[nodiscard]] const std::string& domain() const { return domain_; }
  // localPart@domain, the address as written.
  [[nodiscard]] std::string text() const { return local_ + "@" + domain_; }
  // The domain lower-cased: what presets, the discovery cache and the lookups are keyed by.
  [[nodiscard]] std::string mailDomain() const;
  [[nodiscard]] std::string accountID() const;
  [[nodiscard]] std::string displayName() const;
  bool operator==(const EmailAddress&) const = default;

 private:
  EmailAddress(std::string local, std::string domain) : local_(std::move(local)), domain_(std::move(domain)) {}
  std::string local_;
  std::string domain_;
};

// The reason EmailAddress::parse gives for an address with nothing after its "@".
[[nodiscard]] const base::Error& ErrMissingEmailDomain();

[[nodiscard]] std::string newAccountID(std::string_view email);
[[nodiscard]] std::string displayNameFromEmail(std::string_view email);
[[nodiscard]] std::string domainOfEmail(std::string_view email);

// The names under which the application uses the two helpers above.
[[nodiscard]] inline std::string AccountID(std::string_view email) { return newAccountID(email); }
[[nodiscard]] inline std::string DisplayName(std::string_view email) { return displayNameFromEmail(email); }

// RFC 2047 "encoded-word" of UTF-8 text (base64), split so that no word exceeds 75 characters
// and no character is split between words.
[[nodiscard]] std::string encodeWordUTF8(std::string_view text);

}  // namespace mail
