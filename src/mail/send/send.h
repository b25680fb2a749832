// Sending one message: validation, MIME writing, SMTP delivery and the copy in the Sent folder.
#pragma once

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

// Where Send reaches its servers besides the account: extra trust anchors for SMTP and IMAP.
struct SendOptions {
  std::string extraCAFile;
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
