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
