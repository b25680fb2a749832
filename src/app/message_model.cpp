// Conversions from the mail layer and the cache into application messages.
#include "app/message_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/folder_model.h"
#include "base/text.h"
#include "store/store.h"

namespace app {

namespace {

// The same prefix isLocalDraft checks: draft IDs get it, and server Message-IDs that start with it
// are refused.
constexpr std::string_view kDraftPrefix = "draft:";
constexpr std::size_t kDraftPreviewLength = 80;

std::vector<std::string> emails(const std::vector<mail::Address>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const mail::Address& a : list) out.push_back(a.Email);
  return out;
}

}  // namespace

Message fromMailSummary(std::string_view accountID, const mail::MessageSummary& s) {
  Message m;
  // A blank Message-ID, or one starting with the draft prefix, falls back to account and UID:
  // account "a1" with UID 42 gives "a1#42".
  const bool usable = !base::trimSpace(s.MessageID).empty() && !s.MessageID.starts_with(kDraftPrefix);
  m.ID = usable ? s.MessageID : fmt::format("{}#{}", accountID, s.UID);
  m.AccountID = std::string(accountID);
  m.UID = s.UID;
  // The name is tested trimmed but kept as written; with neither a name nor an email, a fixed
  // placeholder is shown.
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
  // fromMailSummary leaves Folder empty; here it is filled from the cached row.
  Message m = fromMailSummary(row.AccountID, row);
  m.Folder = row.Folder;
  return m;
}

std::vector<Message> messagesFromSummaries(std::string_view accountID, std::string_view folderID,
                                           const std::vector<mail::MessageSummary>& summaries) {
  // Resolved once for the whole list rather than once per message.
  const std::string folder = concreteFolderID(folderID);
  std::vector<Message> out;
  out.reserve(summaries.size());
  for (const mail::MessageSummary& s : summaries) {
    out.push_back(fromMailSummary(accountID, s));
    out.back().Folder = folder;
  }
  return out;
}

std::vector<Message> messagesFromDrafts(const std::vector<store::Draft>& drafts) {
  std::vector<Message> out;
  out.reserve(drafts.size());
  for (const store::Draft& d : drafts) {
    // Draft messages keep UID 0, so messageKey tells them apart by this prefixed ID.
    if (!store::isSafeItemID(d.ID)) continue;
    Message m;
    m.ID = std::string(kDraftPrefix) + d.ID;
    m.AccountID = d.AccountID;
    m.Folder = "drafts";
    const std::string_view subject = base::trimSpace(d.Subject);
    // The subject is trimmed, and a fixed placeholder stands in for an empty one.
    m.Subject = subject.empty() ? "(无主题)" : std::string(subject);
    m.Preview = draftPreview(d.Body);
    m.Body = d.Body;
    m.To = splitAddressList(d.To);
    m.Cc = splitAddressList(d.Cc);
    m.Date = d.UpdatedAt;
    out.push_back(std::move(m));
  }
  return out;
}

std::string draftPreview(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Only the \r of a CRLF pair is dropped; a lone \r stays in the text.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text += body[i];
  }
  // Trimming before taking the first line skips leading blank lines: "\r\n  Hi\r\nthere" gives
  // "Hi". With no newline, the whole trimmed text is kept.
  std::string_view line = base::trimSpace(text);
  line = line.substr(0, line.find('\n'));
  return std::string(base::cutCodePoints(line, kDraftPreviewLength));
}

std::vector<std::string> splitAddressList(std::string_view text) {
  std::vector<std::string> out;
  // start <= size also visits the piece after a trailing comma, and find's npos is clamped to the
  // end. "a@x, ,b@y," gives a@x and b@y; empty text gives nothing.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = base::trimSpace(text.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

base::Error cacheSummaries(const base::Context& ctx, store::Store* store, std::string_view accountID,
                           std::string_view folderID, const std::vector<mail::MessageSummary>& summaries) {
  // Each skip returns a default-constructed base::Error. The folder is resolved as in
  // messagesFromSummaries, so cached rows and listed messages name the same folder.
  if (store == nullptr || accountID.empty() || accountID == kDemoAccountID) return {};
  return store->SaveSummaries(ctx, accountID, concreteFolderID(folderID), summaries);
}

}  // namespace app
