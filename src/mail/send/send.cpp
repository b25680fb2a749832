// Send: the checks and defaults around delivery, and the Sent copy afterwards.
#include "mail/send/send.h"

#include "base/text.h"
#include "mail/imap/imap.h"
#include "mail/smtp/smtp.h"

namespace mail {

using base::errorf;

std::string PartialError::Error() const {
  std::string text = Op.empty() ? "mail: partial failure" : "mail: " + Op + " failed";
  if (Err) text += ": " + Err.message();
  return text;
}

base::Error PartialError::asError() const { return base::Error::withPayload(Error(), *this, Err); }

std::string findSentFolder(const std::vector<Folder>& folders) {
  for (const Folder& f : folders) {
    if (f.SpecialUse == "sent") return f.Name;
  }
  for (const Folder& f : folders) {
    if (specialUseFromName(f.Name, f.Delimiter) == "sent") return f.Name;
  }
  return {};
}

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

base::Error Send(const base::Context& ctx, const Account& accountIn, std::string_view secret, const Outgoing& messageIn,
                 const SendOptions& options) {
  Account account = accountIn;
  Outgoing message = messageIn;
  if (base::trimSpace(account.SMTP.Host).empty()) return invalidAccount("SMTP host is empty");
  account.SMTP = normalizedServer(account.SMTP.Host, account.SMTP.Port, account.SMTP.TLS, false);
  if (base::trimSpace(account.Username).empty()) account.Username = account.Email;
  if (base::trimSpace(account.Auth).empty()) account.Auth = "password";
  if (base::trimSpace(message.From.Email).empty()) {
    message.From.Email = account.Email;
    if (base::trimSpace(message.From.Name).empty()) message.From.Name = account.Name;
  }
  if (base::trimSpace(message.From.Email).empty()) return invalidAccount("sender address is empty");
  if (base::trimSpace(account.Username).empty()) account.Username = base::trimSpace(message.From.Email);
  if (message.To.empty() && message.Cc.empty() && message.Bcc.empty()) return invalidAccount("no recipients");

  BASE_TRY(auto built, buildOutgoingMessage(message));
  BASE_TRY(auto client, newSMTPClient(secret, account, SMTPOptions{options.extraCAFile}));
  if (base::Error e = (client)->deliver(ctx, built); e) {
    return errorf("mail: send message via {}: {}", account.SMTP.Host, e);
  }

  // The written bytes are the copy; building them is the step that could fail, and it did not.
  if (base::trimSpace(account.IMAP.Host).empty()) return {};
  if (base::Error e = appendSentCopy(ctx, secret, built.bytes, account, options); e) {
    return PartialError{true, "append sent copy", e}.asError();
  }
  return {};
}

}  // namespace mail
