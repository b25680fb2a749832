// Security segments, port texts and the account the setup fields describe.
#include "app/setup_fields.h"

#include <charconv>

#include "base/text.h"

namespace app {
namespace {

// The port a server gets when its text gives none: the usual one of its security mode.
int defaultPort(int tls, bool incoming) {
  // Any segment other than SSL, including none, takes the plain-connection port: incoming SSL 993,
  // else 143; outgoing SSL 465, else 587.
  if (incoming) return tls == kTLSIndexSSL ? 993 : 143;
  return tls == kTLSIndexSSL ? 465 : 587;
}

// For example, an empty port text with the StartTLS segment on the outgoing side gives port 587;
// the host is stored trimmed.
Server serverFromFields(const std::string& host, const std::string& port, int tls, bool incoming) {
  return Server{std::string(base::trimSpace(host)), atoiDefault(port, defaultPort(tls, incoming)),
                tlsModeForIndex(tls)};
}

}  // namespace

int tlsIndex(std::string_view security) {
  // Lowercasing after trimming makes " STARTTLS " match; "ssl", "tls", an empty text or any other
  // word all land on SSL.
  const std::string mode = base::asciiLower(base::trimSpace(security));
  if (mode == mail::kTLSStartTLS) return kTLSIndexStartTLS;
  if (mode == mail::kTLSNone) return kTLSIndexNone;
  return kTLSIndexSSL;
}

std::string tlsModeForIndex(int index) {
  switch (index) {
    case kTLSIndexStartTLS: return std::string(mail::kTLSStartTLS);
    case kTLSIndexNone: return std::string(mail::kTLSNone);
    default: return std::string(mail::kTLSSSL);
  }
}

int atoiDefault(std::string_view text, int fallback) {
  text = base::trimSpace(text);
  // from_chars reads no "+"; a leading plus is still a sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  long long value = 0;
  // from_chars stops at the first non-digit, so "993abc" gives 993; ec is set when there are no
  // digits or the number overflows long long. "-5" parses and is then refused by the range check.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only 1 to 65535 is accepted: "70000" and "0" both give the fallback.
  if (ec != std::errc() || value <= 0 || value > 65535) return fallback;
  return static_cast<int>(value);
}

Account accountFromSetup(const SetupState& state) {
  // While the manual section is closed, the found account is used as it is, and the fields are
  // ignored.
  if (state.found && !state.manual) return fromMailAccount(state.found->Account);
  Account a;
  // Without a found account, Auth stays at the Account default.
  if (state.found) a.Auth = state.found->Account.Auth;
  a.Provider = "custom";
  a.Email = std::string(base::trimSpace(state.email));
  a.Username = std::string(base::trimSpace(state.username));
  a.IMAP = serverFromFields(state.imapHost, state.imapPort, state.imapTLS, true);
  a.SMTP = serverFromFields(state.smtpHost, state.smtpPort, state.smtpTLS, false);
  return a;
}

void prefillManualFields(SetupState& state, const Account& account) {
  state.imapHost = account.IMAP.Host;
  // A port of 0 is written as "0", which accountFromSetup later turns back into the security
  // mode's default port.
  state.imapPort = std::to_string(account.IMAP.Port);
  state.imapTLS = tlsIndex(account.IMAP.TLS);
  state.smtpHost = account.SMTP.Host;
  state.smtpPort = std::to_string(account.SMTP.Port);
  state.smtpTLS = tlsIndex(account.SMTP.TLS);
  state.username = account.Username;
}

// Each is a plain copy: returning the argument converts it directly to the other record type.
mail::Account toMailAccount(const Account& account) { return account; }
Account fromMailAccount(const mail::Account& account) { return account; }

}  // namespace app
