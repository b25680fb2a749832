// Conversions from the mail layer and the cache into application messages.
#include "app/message_model.h"

#include <fmt/format.h>

#include "base/text.h"

namespace app {

namespace {

constexpr std::string_view kDraftPrefix = "draft:";

std::vector<std::string> emails(const std::vector<mail::Address>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const mail::Address& a : list) out.push_back(a.Email);
  return out;
}

}  // namespace

Message fromMailSummary(std::string_view accountID, const mail::MessageSummary& s) {
  Message m;
  const bool usable = !base::trimSpace(s.MessageID).empty() && !s.MessageID.starts_with(kDraftPrefix);
  m.ID = usable ? s.MessageID : fmt::format("{}#{}", accountID, s.UID);
  m.AccountID = std::string(accountID);
  m.UID = s.UID;
  if (!base::trimSpace(s.From.Name).empty()) {
    m.FromName = s.From.Name;
  } else if (!s.From.Email.empty()) {
    m.FromName = s.From.Email;
  } else {
    m.FromName = "未知发件人";
  }
  m.FromEmail = s.From.Email;
  m.To = emails(s.To);
  m.Cc = emails(s.Cc);
  m.Subject = s.Subject;
  m.Preview = s.Preview;
  m.InReplyTo = s.InReplyTo;
  m.References = s.References;
  m.Date = s.Date;
  m.Unread = !s.Seen;
  m.Starred = s.Flagged;
  m.HasFiles = s.HasAttachments;
  return m;
}

Message fromCachedMessage(const store::CachedMessage& row) {
  Message m = fromMailSummary(row.AccountID, row);
  m.Folder = row.Folder;
  return m;
}

}  // namespace app
