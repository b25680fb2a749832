// An SMTP submission client over net::Stream: implicit TLS, mandatory STARTTLS or plain, SASL
// authentication, and delivery of one written message per connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mail/mime/mime.h"
#include "mail/types.h"

namespace mail {

struct SMTPOptions {
  std::string extraCAFile;          // trust anchors added to the system store
  std::string heloName = "localhost";  // the name given in EHLO; the machine's own name would identify it
};

// One server reply: the code and the text of each line without the code.
struct SMTPReply {
  int code = 0;
  std::vector<std::string> lines;
  [[nodiscard]] std::string text() const;  // "250 first line / second line"
};

class SMTPClient final {
 public:
  // Connects, upgrades or starts TLS as the account's SMTP security asks, authenticates when a secret
  // was given, sends the message to its recipients and quits; every way out closes the connection.
  // Each exchange with the server gets 30 seconds inside ctx.
  [[nodiscard]] base::Error deliver(const base::Context& ctx, const OutgoingMessage& message);

 private:
  friend base::Result<std::unique_ptr<SMTPClient>> newSMTPClient(std::string_view, const Account&, const SMTPOptions&);
  SMTPClient(std::string secret, Account account, SMTPOptions options)
      : secret_(std::move(secret)), account_(std::move(account)), options_(std::move(options)) {}
  std::string secret_;
  Account account_;  // SMTP server normalised, Username and Auth filled
  SMTPOptions options_;
};

// The client for an account whose SMTP server is already normalised. An unusable port or a security
// mode other than "ssl", "starttls" and "none" fails here.
[[nodiscard]] base::Result<std::unique_ptr<SMTPClient>> newSMTPClient(std::string_view secret, const Account& account,
                                                                      const SMTPOptions& options = {});

// The SASL mechanism to use: XOAUTH2 for OAuth accounts; on a plain connection PLAIN or LOGIN first;
// otherwise the strongest one offered. Empty when none of ours is offered. `channelBinding` says
// whether the "-PLUS" variants can be used.
[[nodiscard]] std::string chooseSMTPMechanism(std::string_view auth, bool encrypted, const std::vector<std::string>& offered,
                                              bool channelBinding);

// The message as DATA content: lines starting with "." get another one, line ends become CRLF, and the
// terminating ".\r\n" follows.
[[nodiscard]] std::string dotStuff(std::string_view message);

}  // namespace mail
