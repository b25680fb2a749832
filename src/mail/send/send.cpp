// Send and AccountSender: the checks and defaults around delivery, SMTP delivery on a kept connection, and
// the Sent copy afterwards.
#include "mail/send/send.h"

#include "base/text.h"
#include "mail/imap/imap.h"
#include "mail/smtp/smtp.h"

namespace mail {

using base::errorf;
using base::fail;

// The text depends on Op and Err: Op "append sent copy" with an Err reading "timeout" gives "mail:
// append sent copy failed: timeout"; an empty Op and a null Err give just "mail: partial failure".
std::string PartialError::Error() const {
  std::string text = Op.empty() ? "mail: partial failure" : "mail: " + Op + " failed";
  if (Err) text += ": " + Err.message();
  return text;
}

// The record travels as the payload, so base::as<PartialError> can find it further up the chain.
base::Error PartialError::asError() const { return base::Error::withPayload(Error(), *this, Err); }

// Two passes, so a folder flagged sent anywhere in the list wins over an earlier folder that only
// matches by name.
std::string findSentFolder(const std::vector<Folder>& folders) {
  for (const Folder& f : folders) {
    if (f.SpecialUse == "sent") return f.Name;
  }
  for (const Folder& f : folders) {
    if (specialUseFromName(f.Name, f.Delimiter) == "sent") return f.Name;
  }
  return {};
}

// A one-off connection, separate from AccountSender's cached one; a failed Connect returns before
// anything needs closing.
base::Error appendSentCopy(const base::Context& ctx, std::string_view secret, std::string_view message,
                           const Account& account, const SendOptions& options) {
  BASE_TRY(auto client, Connect(ctx, secret, account, ConnectOptions{options.extraCAFile}));
  base::Error result;
  auto folders = (client)->ListFolders(ctx);
  if (!folders) {
    result = folders.error();
  } else if (const std::string sent = findSentFolder(*folders); !sent.empty()) {
    result = (client)->Append(ctx, sent, message, {"\\Seen"});
  }
  (void)(client)->Close();
  return result;
}

AccountSender::AccountSender(Account account, std::string secret, SendOptions options)
    : account_(std::move(account)), secret_(std::move(secret)), options_(std::move(options)) {
  // A blank host is recorded rather than reported here, and prepare and deliver return it on every
  // call.
  if (base::trimSpace(account_.SMTP.Host).empty()) {
    accountError_ = invalidAccount("SMTP host is empty");
    return;
  }
  account_.SMTP = normalizedServer(account_.SMTP.Host, account_.SMTP.Port, account_.SMTP.TLS, false);
  // Username falls back to the account e-mail, and Auth defaults to "password", before any client
  // is built from this account.
  if (base::trimSpace(account_.Username).empty()) account_.Username = account_.Email;
  if (base::trimSpace(account_.Auth).empty()) account_.Auth = "password";
}

// The destructor has no caller context, so closing gets its own five-second limit.
AccountSender::~AccountSender() { close(base::Context().withTimeout(std::chrono::seconds(5))); }

base::Result<OutgoingMessage> AccountSender::prepare(const Outgoing& in) const {
  if (accountError_) return fail(accountError_);
  // A copy, so the defaults never change the caller's message; the display name is filled only
  // when the address also came from the account.
  Outgoing message = in;
  if (base::trimSpace(message.From.Email).empty()) {
    message.From.Email = account_.Email;
    if (base::trimSpace(message.From.Name).empty()) message.From.Name = account_.Name;
  }
  if (base::trimSpace(message.From.Email).empty()) return fail(invalidAccount("sender address is empty"));
  // This checks only that the lists are non-empty; addresses that are all blank leave recipients
  // empty and are refused by checkEnvelope in deliver.
  if (message.To.empty() && message.Cc.empty() && message.Bcc.empty()) return fail(invalidAccount("no recipients"));
  return buildOutgoingMessage(message);
}

base::Error AccountSender::deliver(const base::Context& ctx, const OutgoingMessage& message) {
  if (accountError_) return accountError_;
  Account account = account_;
  // Reached only when the account e-mail was blank too, so the login falls back to the envelope
  // sender.
  if (base::trimSpace(account.Username).empty()) account.Username = message.envelopeFrom;
  // Options the client refuses come back as they are; everything after is the delivery's failure.
  BASE_TRY(auto client, newSMTPClient(secret_, account, SMTPOptions{options_.extraCAFile, "localhost",
                                                                     options_.beforeFinalDot}));
  // Checked before any connection is opened, so an invalid address never dials the server.
  if (base::Error e = checkEnvelope(message); e) return errorf("mail: send message via {}: {}", account.SMTP.Host, e);
  // A broken or missing session is dropped first, so a failed open leaves smtp_ null rather than
  // stale.
  const auto attempt = [&]() -> base::Error {
    if (!smtp_ || !smtp_->usable()) {
      smtp_.reset();
      BASE_TRY(smtp_, client->open(ctx));
    }
    return smtp_->send(ctx, message);
  };
  // Taken before the first attempt: a failure on a freshly opened connection is never retried.
  const bool reused = smtp_ && smtp_->usable();
  base::Error e = attempt();
  // A kept connection the server has meanwhile given up (an idle time-out, a cap on messages per
  // connection) fails before any of the message went out: that one message may go over a new one.
  if (e && reused && smtp_ && smtp_->untouched()) e = attempt();
  if (e) return errorf("mail: send message via {}: {}", account.SMTP.Host, e);
  return {};
}

// Connects lazily and keeps the client until a failure resets it.
base::Result<Client*> AccountSender::imap(const base::Context& ctx) {
  if (!imap_) {
    BASE_TRY(imap_, Connect(ctx, secret_, account_, ConnectOptions{options_.extraCAFile}));
  }
  return imap_.get();
}

// An empty answer (no Sent folder) is cached as well, so the folders are listed once per
// connection.
base::Result<std::string> AccountSender::sentFolder(const base::Context& ctx) {
  if (sentFolder_) return *sentFolder_;
  BASE_TRY(auto* client, imap(ctx));
  BASE_TRY(auto folders, client->ListFolders(ctx));
  sentFolder_ = findSentFolder(folders);
  return *sentFolder_;
}

base::Result<bool> AccountSender::sentCopyExists(const base::Context& ctx, std::string_view messageID) {
  // Both cases answer false without contacting the server.
  if (base::trimSpace(account_.IMAP.Host).empty() || !validMessageID(messageID)) return false;
  BASE_TRY(const std::string folder, sentFolder(ctx));
  if (folder.empty()) return false;
  BASE_TRY(auto* client, imap(ctx));
  bool found = false;
  const std::string wanted = "<" + std::string(messageID) + ">";
  base::Error e = client->Do(ctx, [&](imap::Conn& conn) -> base::Error {
    // EXAMINE selects the folder read-only, so the search changes no flags.
    if (base::Error err = conn.run(ctx, imap::Command("EXAMINE").mailbox(folder)); err) return err;
    auto done = conn.execute(ctx, imap::Command("UID SEARCH").raw("HEADER").string("Message-ID").string(wanted),
                             [&](imap::Response& r) {
                               if (const auto* hits = std::get_if<imap::SearchData>(&r)) {
                                 found = found || !hits->numbers.empty();
                               }
                             });
    if (!done) return done.error();
    if (done->status != imap::Status::OK) return errorf("imap: UID SEARCH refused: {}", done->text);
    return {};
  });
  // Dropping the client and the cached folder makes the next call reconnect and list the folders
  // again.
  if (e) {
    imap_.reset();
    sentFolder_.reset();
    return fail(errorf("mail: look for the Sent copy: {}", e));
  }
  return found;
}

base::Error AccountSender::storeSentCopy(const base::Context& ctx, const OutgoingMessage& message) {
  if (base::trimSpace(account_.IMAP.Host).empty()) return {};
  // Wrapped in a lambda so every failing step reaches the reset below.
  base::Error e = [&]() -> base::Error {
    BASE_TRY(const std::string folder, sentFolder(ctx));
    if (folder.empty()) return {};
    BASE_TRY(auto* client, imap(ctx));
    return client->Append(ctx, folder, message.bytes, {"\\Seen"});
  }();
  if (e) {
    // The connection may be broken; the next copy starts afresh.
    imap_.reset();
    sentFolder_.reset();
  }
  return e;
}

// Both pointers end null, so a second call (Send's and then the destructor's) does nothing.
void AccountSender::close(const base::Context& ctx) {
  if (smtp_) smtp_->quit(ctx);
  smtp_.reset();
  if (imap_) (void)imap_->Close();
  imap_.reset();
}

base::Error Send(const base::Context& ctx, const Account& account, std::string_view secret, const Outgoing& message,
                 const SendOptions& options) {
  AccountSender sender(account, std::string(secret), options);
  BASE_TRY(const OutgoingMessage built, sender.prepare(message));
  // A delivery failure is returned as it is: nothing was sent, so the copy is not attempted.
  if (base::Error e = sender.deliver(ctx, built); e) return e;
  const base::Error copy = sender.storeSentCopy(ctx, built);
  sender.close(ctx);
  // Sent is true because the server already took the message; a caller must not send it again.
  if (copy) return PartialError{true, "append sent copy", copy}.asError();
  return {};
}

}  // namespace mail
