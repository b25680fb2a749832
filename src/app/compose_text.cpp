// Reply and forward texts, quoting, recipient lists and sizes of the compose window.
#include "app/compose_text.h"

#include <fmt/format.h>

#include <unordered_set>

#include "app/html_text.h"
#include "base/text.h"

namespace app {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  return text.size() >= lowerPrefix.size() && base::asciiLower(text.substr(0, lowerPrefix.size())) == lowerPrefix;
}

// An address as compared: trimmed, without the angle brackets of "<a@b>", lower-cased.
std::string comparable(std::string_view address) {
  std::string_view s = base::trimSpace(address);
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = base::trimSpace(s.substr(1, s.size() - 2));
  return base::toLower(s);
}

std::string joined(const std::vector<std::string>& list) { return fmt::format("{}", fmt::join(list, ", ")); }

// Names and subjects of a sender go into one line of the body: their line breaks must not start lines that
// read like header lines of their own.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// The original's text: the plain body, else the text of its HTML body.
std::string originalText(const Message& m) { return m.Body.empty() && !m.HTML.empty() ? htmlToText(m.HTML) : m.Body; }

}  // namespace

std::string replySubject(std::string_view subject) {
  if (startsWithIgnoringCase(subject, "re:")) return std::string(subject);
  return fmt::format("Re: {}", subject);
}

std::string forwardSubject(std::string_view subject) {
  if (startsWithIgnoringCase(subject, "fwd:")) return std::string(subject);
  return fmt::format("Fwd: {}", subject);
}

std::string quoteText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  out += "> ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF is one line break
    out += text[i];
    if (text[i] == '\n') out += "> ";
  }
  return out;
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& entry : list) {
    const std::string_view trimmed = base::trimSpace(entry);
    if (trimmed.empty() || !seen.insert(base::toLower(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

std::string formatBytes(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = 1024 * kKiB;
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / kKiB);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMiB);
}

std::string composeDateLine(const base::Time& date) {
  if (date.isZero()) return {};
  const base::Time::Fields f = date.inOffset(base::localOffsetAt(date.unix())).fields();
  return fmt::format("{}年{}月{}日 {:02d}:{:02d}", f.year, f.month, f.day, f.hour, f.minute);
}

ReplyRecipients replyRecipients(const Message& original, std::string_view ownEmail, bool all) {
  if (!all) return {joined(uniqueStrings({original.FromEmail})), {}};
  const std::string me = comparable(ownEmail);
  const std::string sender = comparable(original.FromEmail);
  const auto isMe = [&](const std::string& a) { return !me.empty() && comparable(a) == me; };

  std::vector<std::string> to{original.FromEmail};
  for (const std::string& a : original.To) {
    if (!isMe(a) && comparable(a) != sender) to.push_back(a);
  }
  to = uniqueStrings(to);
  // An address already answered in To is not copied again in Cc.
  std::unordered_set<std::string> inTo;
  for (const std::string& a : to) inTo.insert(comparable(a));
  std::vector<std::string> cc;
  for (const std::string& a : original.Cc) {
    if (!isMe(a) && !inTo.contains(comparable(a))) cc.push_back(a);
  }
  return {joined(to), joined(uniqueStrings(cc))};
}

std::string replyBody(const Message& original) {
  const std::string name = oneLine(base::trimSpace(original.FromName).empty() ? original.FromEmail : original.FromName);
  const std::string date = composeDateLine(original.Date);
  const std::string who = date.empty() ? name : fmt::format("{}，{}", date, name);
  return fmt::format("\n\n{} 写道：\n{}", who, quoteText(originalText(original)));
}

std::string forwardBody(const Message& original) {
  return fmt::format("\n\n---------- 转发邮件 ----------\n发件人：{} <{}>\n日期：{}\n主题：{}\n\n{}", oneLine(original.FromName),
                     oneLine(original.FromEmail), composeDateLine(original.Date), oneLine(original.Subject),
                     originalText(original));
}

}  // namespace app
