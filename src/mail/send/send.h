// Sending one message: validation, MIME writing, SMTP delivery and the copy in the Sent folder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mail/messages.h"
#include "mail/mime/mime.h"
#include "mail/types.h"

namespace mail {

// The message was delivered but a later step failed. Found in an error chain with
// base::as<PartialError>; a PartialError with Sent set counts as sent.
struct PartialError {
  bool Sent = false;
  std::string Op;  // the failed step: "append sent copy"
  base::Error Err;

  // "mail: partial failure" or "mail: <Op> failed", then ": " and Err's text when there is one.
  [[nodiscard]] std::string Error() const;
  [[nodiscard]] base::Error Unwrap() const { return Err; }
  // The error value carrying this record, with Err as its cause.
  [[nodiscard]] base::Error asError() const;
};

// Where Send reaches its servers besides the account: extra trust anchors for SMTP and IMAP; and a seam
// for fault tests, called just before the final dot of each message (production leaves it empty).
struct SendOptions {
  std::string extraCAFile;
  std::function<void()> beforeFinalDot;
};

class Client;
class SMTPSession;

// Sends several messages of one account: one SMTP connection for all of them while the server keeps it
// usable, and one IMAP connection for their Sent copies. The steps are separate so that the caller can
// record a delivery before the copy is made. Not shared between threads.
class AccountSender final {
 public:
  AccountSender(Account account, std::string secret, SendOptions options);
  ~AccountSender();
  AccountSender(const AccountSender&) = delete;
  AccountSender& operator=(const AccountSender&) = delete;

  // The account's checks and defaults (an empty From becomes the account's address) and the written
  // message; errors are the invalid-account sentinel's or the writer's.
  [[nodiscard]] base::Result<OutgoingMessage> prepare(const Outgoing& message) const;
  // Delivers over SMTP; success means the server took the message. "mail: send message via HOST: ...".
  [[nodiscard]] base::Error deliver(const base::Context& ctx, const OutgoingMessage& message);
  // Whether the Sent folder already holds a message with this Message-ID. No IMAP host or no Sent folder
  // answers false.
  [[nodiscard]] base::Result<bool> sentCopyExists(const base::Context& ctx, std::string_view messageID);
  // Appends the message to the Sent folder flagged \Seen; no IMAP host or no Sent folder is success.
  [[nodiscard]] base::Error storeSentCopy(const base::Context& ctx, const OutgoingMessage& message);
  // Ends both connections.
  void close(const base::Context& ctx);

 private:
  base::Result<Client*> imap(const base::Context& ctx);
  base::Result<std::string> sentFolder(const base::Context& ctx);

  Account account_;  // checked and normalised as Send does
  std::string secret_;
  SendOptions options_;
  base::Error accountError_;
  std::unique_ptr<SMTPSession> smtp_;
  std::unique_ptr<Client> imap_;
  std::optional<std::string> sentFolder_;
};

// Delivers the message over SMTP and stores a copy in the Sent folder over IMAP (when the account has
// an IMAP host and a Sent folder exists). A failure of the copy after delivery is a PartialError.
[[nodiscard]] base::Error Send(const base::Context& ctx, const Account& account, std::string_view secret,
                               const Outgoing& message, const SendOptions& options = {});

// Connects, finds the Sent folder and appends the message to it flagged \Seen; no Sent folder is success.
[[nodiscard]] base::Error appendSentCopy(const base::Context& ctx, std::string_view secret, std::string_view message,
                                         const Account& account, const SendOptions& options = {});

// The first folder marked as Sent, else the first whose name reads as Sent; empty when none.
[[nodiscard]] std::string findSentFolder(const std::vector<Folder>& folders);

}  // namespace mail
