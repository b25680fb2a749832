// An SMTP submission client over net::Stream: implicit TLS, mandatory STARTTLS or plain, SASL
// authentication, and delivery of written messages, one or several per connection.
#pragma once

#include <functional>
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
  // Called just before the terminating dot of a message is written: the last moment at which the server
  // cannot have taken the message. A seam for fault tests; production leaves it empty.
  std::function<void()> beforeFinalDot;
};

// The payload of an error that is the server's own refusal: its reply code, and whether it refused the
// login (as opposed to the sender, a recipient or the message).
struct SMTPRefusal {
  int code = 0;
  bool authentication = false;
  [[nodiscard]] bool permanent() const { return code >= 500 && code < 600; }
};

// One server reply: the code and the text of each line without the code.
struct SMTPReply {
  int code = 0;
  std::vector<std::string> lines;
  [[nodiscard]] std::string text() const;  // "250 first line / second line"
};

class SMTPSession;

class SMTPClient final {
 public:
  // Connects, upgrades or starts TLS as the account's SMTP security asks, authenticates when a secret
  // was given, sends the message to its recipients and quits; every way out closes the connection.
  // Each exchange with the server gets 30 seconds inside ctx.
  [[nodiscard]] base::Error deliver(const base::Context& ctx, const OutgoingMessage& message);
  // Connects, secures and authenticates as deliver does, and keeps the connection for several messages.
  [[nodiscard]] base::Result<std::unique_ptr<SMTPSession>> open(const base::Context& ctx) const;

 private:
  friend base::Result<std::unique_ptr<SMTPClient>> newSMTPClient(std::string_view, const Account&, const SMTPOptions&);
  SMTPClient(std::string secret, Account account, SMTPOptions options)
      : secret_(std::move(secret)), account_(std::move(account)), options_(std::move(options)) {}
  std::string secret_;
  Account account_;  // SMTP server normalised, Username and Auth filled
  SMTPOptions options_;
};

// One open, authenticated SMTP connection. Messages go one after another; a failed exchange makes the
// session unusable (the server and we may disagree about where the conversation stands).
class SMTPSession final {
 public:
  struct State;
  explicit SMTPSession(std::unique_ptr<State> state);
  ~SMTPSession();
  SMTPSession(const SMTPSession&) = delete;
  SMTPSession& operator=(const SMTPSession&) = delete;

  // One mail transaction. Success means the server replied 250 to the final dot: it took the message.
  [[nodiscard]] base::Error send(const base::Context& ctx, const OutgoingMessage& message);
  // Whether another message may be sent on this connection.
  [[nodiscard]] bool usable() const;
  // Whether the last send failed before the message's DATA command: the server cannot have taken it.
  [[nodiscard]] bool untouched() const;
  // QUIT and close; a failing QUIT changes nothing.
  void quit(const base::Context& ctx);

 private:
  std::unique_ptr<State> state_;
};

// The envelope of a written message, checked before anything is sent: at least one recipient, and no
// address that could end a command line or its address.
[[nodiscard]] base::Error checkEnvelope(const OutgoingMessage& message);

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
