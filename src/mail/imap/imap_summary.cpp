// FETCH data → MessageSummary, and mailbox attributes/names → special uses and display order.
#include "mail/imap/imap_summary.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "mail/mime/mime.h"
#include "mail/imap/imap_parser.h"

namespace mail {

// The comparison ignores ASCII case, so "\\seen" matches "\\Seen". The wanted flag is lowered
// once, and each candidate is lowered as it is compared.
bool hasFlag(const std::vector<std::string>& flags, std::string_view flag) {
  const std::string wanted = base::asciiLower(flag);
  return std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return base::asciiLower(f) == wanted; });
}

// -5 gives 0, 4294967295 passes unchanged, and 4294967296 (2^32) or more gives 4294967295.
std::uint32_t sizeToUint32(std::int64_t size) {
  if (size <= 0) return 0;
  if (size >= (std::int64_t{1} << 32)) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(size);
}

Address convertIMAPAddress(const imap::EnvelopeAddress& a) {
  Address out;
  out.Name = decodeHeaderText(a.name);
  if (!a.mailbox.empty() && a.host && !a.host->empty()) out.Email = a.mailbox + "@" + *a.host;
  return out;
}

// Keeps the input order. An entry without a host is dropped, and so is one that converts to
// neither a name nor an email.
std::vector<Address> convertIMAPAddresses(const std::vector<imap::EnvelopeAddress>& addresses) {
  std::vector<Address> out;
  for (const imap::EnvelopeAddress& a : addresses) {
    if (!a.host) continue;  // group start or end marker
    Address converted = convertIMAPAddress(a);
    if (converted.Name.empty() && converted.Email.empty()) continue;
    out.push_back(std::move(converted));
  }
  return out;
}

// A null envelope leaves the summary untouched. Only From, To, Cc, the IDs, Subject and Date are
// used. From takes just the first address, and becomes an empty Address when that one has no host.
// The date is set only when it parses.
void applyEnvelope(const imap::Envelope* env, MessageSummary& s) {
  if (!env) return;
  const std::vector<std::string> ids = parseMessageIDs(env->messageID);
  // Falls back to the trimmed raw text when no ID parses out of it.
  s.MessageID = ids.empty() ? std::string(base::trimSpace(env->messageID)) : ids.front();
  const std::vector<std::string> replyTo = parseMessageIDs(env->inReplyTo);
  if (!replyTo.empty()) s.InReplyTo = replyTo.front();
  s.Subject = decodeHeaderText(env->subject);
  if (!env->from.empty()) s.From = env->from.front().host ? convertIMAPAddress(env->from.front()) : Address{};
  s.To = convertIMAPAddresses(env->to);
  s.Cc = convertIMAPAddresses(env->cc);
  if (auto date = parseDateHeader(env->date)) s.Date = *date;
}

// A missing UID gives 0. Seen and Flagged keep their defaults when the reply had no FLAGS.
MessageSummary summaryFromFetchBuffer(const imap::FetchData& f) {
  MessageSummary s;
  s.UID = f.uid.value_or(0);
  applyEnvelope(f.envelope ? &*f.envelope : nullptr, s);
  // INTERNALDATE is used only when the envelope left the date unset.
  if (s.Date.isZero() && f.internalDate) {
    if (auto dt = imap::parseInternalDate(*f.internalDate)) s.Date = base::Time::fromUnix(dt->unix, dt->offsetSeconds);
  }
  s.Size = sizeToUint32(f.rfc822Size.value_or(0));
  if (f.flags) {
    s.Seen = hasFlag(*f.flags, "\\Seen");
    s.Flagged = hasFlag(*f.flags, "\\Flagged");
  }
  s.HasAttachments = f.body && bodyStructureHasAttachments(*f.body);
  return s;
}

// Reads line by line, with CR stripped, and stops at the first empty line. The name comparison
// trims white space and ignores ASCII case.
std::string headerField(std::string_view block, std::string_view name) {
  const std::string wanted = base::asciiLower(name);
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // When the last line has no newline, `end` equals the size, so `pos` passes the end and the
    // loop stops.
    pos = end + 1;
    if (line.empty()) break;  // end of the header block
    const std::size_t colon = line.find(':');
    // Lines without a colon, and folded lines of other fields, are skipped.
    if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t') continue;
    if (base::asciiLower(base::trimAsciiSpace(line.substr(0, colon))) != wanted) continue;
    // Each continuation line is appended with its leading white space but without its line break.
    // "Subject: a\r\n b\r\n" gives " a b", which is trimmed to "a b".
    std::string value(line.substr(colon + 1));
    // Folded continuation lines start with white space.
    while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) {
      std::size_t next = block.find('\n', pos);
      if (next == std::string_view::npos) next = block.size();
      std::string_view more = block.substr(pos, next - pos);
      if (more.ends_with('\r')) more.remove_suffix(1);
      value += more;
      pos = next + 1;
    }
    return std::string(base::trimSpace(value));
  }
  return {};
}

std::vector<std::string> parseReferencesHeader(std::string_view block) {
  // An empty block returns an empty list without searching.
  if (block.empty()) return {};
  return parseMessageIDs(headerField(block, "References"));
}

bool hasMailboxAttr(const std::vector<std::string>& attrs, std::string_view attr) { return hasFlag(attrs, attr); }

// The first attribute in listing order that matches the table wins, compared in lower case.
// {"\\HasNoChildren", "\\Sent"} gives "sent".
std::string specialUseFromAttrs(const std::vector<std::string>& attrs) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"\\all", "all"},     {"\\archive", "archive"}, {"\\drafts", "drafts"}, {"\\flagged", "flagged"},
      {"\\junk", "junk"},   {"\\sent", "sent"},       {"\\trash", "trash"},   {"\\important", "important"}};
  for (const std::string& attr : attrs) {
    const std::string lower = base::asciiLower(attr);
    for (const auto& [name, use] : table) {
      if (lower == name) return std::string(use);
    }
  }
  return {};
}

// Only the last segment of the name is matched, cut at the delimiter, or at the last "/" or "\\"
// when the delimiter is NIL. "INBOX.Sent Items" with "." gives the segment "sent items".
std::string specialUseFromName(std::string_view name, std::string_view delimiter) {
  const std::string lower = base::toLower(base::trimSpace(name));
  // Only the top-level INBOX is the inbox: a folder such as "Archive/INBOX" (Dovecot lists them) sorts
  // before it and would otherwise be taken for it by everything that picks the first inbox.
  if (lower == "inbox") return "inbox";
  std::string_view segment = lower;
  const std::size_t cut = delimiter.empty() ? segment.find_last_of("/\\") : segment.rfind(base::toLower(delimiter));
  // Skips past the whole delimiter, which may be longer than one character.
  if (cut != std::string_view::npos) segment = segment.substr(cut + (delimiter.empty() ? 1 : delimiter.size()));
  segment = base::trimSpace(segment);
  struct Row {
    std::vector<std::string_view> words;
    std::string_view use;
  };
  // Words are matched as substrings, and rows are tried in order, so the first row with any
  // matching word decides. "sent items" gives "sent", and "deleted messages" gives "trash".
  static const Row rows[] = {
      {{"sent", "已发送", "寄件"}, "sent"},
      {{"draft", "草稿"}, "drafts"},
      {{"trash", "deleted", "bin", "废纸篓", "垃圾桶"}, "trash"},
      {{"junk", "spam", "bulk", "垃圾"}, "junk"},
      {{"archive", "归档"}, "archive"},
      {{"flagged", "starred", "star", "星标"}, "flagged"},
      {{"all mail", "所有邮件"}, "all"},
  };
  for (const Row& row : rows) {
    for (std::string_view word : row.words) {
      if (segment.find(word) != std::string_view::npos) return std::string(row.use);
    }
  }
  return {};
}

// A use's rank is its index in `order`. An unknown or empty use ranks 8, after every special
// folder.
int folderRank(std::string_view use) {
  static constexpr std::string_view order[] = {"inbox", "flagged", "drafts", "sent", "archive", "junk", "trash", "all"};
  for (int i = 0; i < 8; ++i) {
    if (order[i] == use) return i;
  }
  return 8;
}

// Sorts indices by (rank, lowercased name), with each key computed once per folder. The stable
// sort keeps the input order for equal keys, and the folders are then moved out in sorted order.
std::vector<Folder> sortFolders(std::vector<Folder> folders) {
  std::vector<std::pair<int, std::string>> keys;
  std::vector<std::size_t> index(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    index[i] = i;
    keys.emplace_back(folderRank(folders[i].SpecialUse), base::toLower(folders[i].Name));
  }
  std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Folder> out;
  out.reserve(folders.size());
  for (std::size_t i : index) out.push_back(std::move(folders[i]));
  return out;
}

void applyStatus(const imap::StatusData& status, Folder& folder) {
  if (status.messages) folder.Total = *status.messages;
  if (status.unseen) folder.Unread = *status.unseen;
  if (status.uidValidity) folder.UIDValidity = *status.uidValidity;
  // LastUID is UIDNEXT minus one, so 101 gives 100. A UIDNEXT of 0 is skipped, because the
  // subtraction would wrap to 4294967295.
  if (status.uidNext && *status.uidNext != 0) folder.LastUID = *status.uidNext - 1;
}

}  // namespace mail
