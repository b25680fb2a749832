// Command rendering: the choice between atom, quoted string and literal, and the literal markers.
#include "mail/imap/imap_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "mail/imap/imap_utf7.h"

namespace mail::imap {

bool isAtomChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']': return false;
    default: return true;
  }
}

namespace {

// Longer texts go as literals so that a single line stays short.
constexpr std::size_t kMaxQuoted = 1024;

}  // namespace

std::string uidSet(std::vector<std::uint32_t> uids) {
  std::vector<std::string> pieces = uidSets(std::move(uids), std::string::npos);
  return pieces.empty() ? std::string() : std::move(pieces.front());
}

std::vector<std::string> uidSets(std::vector<std::uint32_t> uids, std::size_t maxLength) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    const std::string run = j == i ? std::to_string(uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    if (!current.empty() && current.size() + 1 + run.size() > maxLength) {
      pieces.push_back(std::move(current));
      current.clear();
    }
    if (!current.empty()) current += ',';
    current += run;
    i = j + 1;
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

StringForm stringForm(std::string_view text) {
  bool atom = !text.empty() && base::asciiLower(text) != "nil";
  bool quotable = text.size() <= kMaxQuoted;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!isAtomChar(c)) atom = false;
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) quotable = false;
  }
  if (atom) return StringForm::Atom;
  return quotable ? StringForm::Quoted : StringForm::Literal;
}

Command& Command::add(std::string_view token) {
  if (pieces_.empty() || pieces_.back().literal) pieces_.push_back({});
  std::string& text = pieces_.back().text;
  if (!text.empty() || pieces_.size() > 1) text += ' ';
  text += token;
  if (name_.empty()) name_ = std::string(token);
  return *this;
}

Command& Command::string(std::string_view text) {
  switch (stringForm(text)) {
    case StringForm::Atom: return add(text);
    case StringForm::Quoted: {
      std::string q = "\"";
      for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      q += '"';
      return add(q);
    }
    case StringForm::Literal: return literal(text);
  }
  return *this;
}

Command& Command::mailbox(std::string_view utf8Name) {
  if (base::asciiLower(utf8Name) == "inbox") return add("INBOX");
  return string(encodeMailboxName(utf8Name));
}

Command& Command::literal(std::string_view bytes) {
  add("");  // the space before the marker
  pieces_.push_back({std::string(bytes), true});
  return *this;
}

std::vector<std::string> Command::render(std::string_view tag, NonSync nonSync) const {
  std::vector<std::string> chunks(1, std::string(tag) + ' ');
  for (const Piece& p : pieces_) {
    if (!p.literal) {
      chunks.back() += p.text;
      continue;
    }
    const bool noWait = nonSync == NonSync::Plus || (nonSync == NonSync::Minus && p.text.size() <= 4096);
    chunks.back() += '{' + std::to_string(p.text.size()) + (noWait ? "+" : "") + "}\r\n";
    if (!noWait) chunks.emplace_back();
    chunks.back() += p.text;
  }
  chunks.back() += "\r\n";
  return chunks;
}

}  // namespace mail::imap
