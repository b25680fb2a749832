// Command rendering: the choice between atom, quoted string and literal, and the literal markers.
#include "mail/imap/imap_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "mail/imap/imap_utf7.h"

namespace mail::imap {

// Accepts printable ASCII except space and the listed specials. Control bytes, DEL and any byte of
// 0x80 or above are rejected. '[' is allowed but ']' is not.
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
  // With no length limit, the result is at most one piece, and an empty input gives an empty
  // string.
  std::vector<std::string> pieces = uidSets(std::move(uids), std::string::npos);
  return pieces.empty() ? std::string() : std::move(pieces.front());
}

// Consecutive UIDs collapse to "a:b". For example {5,3,4,9,9} gives "3:5,9". With maxLength 4,
// adding ",9" would make 5 characters, so the result is "3:5" and "9".
std::vector<std::string> uidSets(std::vector<std::uint32_t> uids, std::size_t maxLength) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::vector<std::string> pieces;
  std::string current;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    const std::string run = j == i ? std::to_string(uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
    // A split happens only when current already holds something, so each piece receives at least
    // one run, even one longer than maxLength.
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
  // NIL in any case cannot be an atom, because it would be read as the null value. An empty text
  // is never an atom either.
  bool atom = !text.empty() && base::asciiLower(text) != "nil";
  bool quotable = text.size() <= kMaxQuoted;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!isAtomChar(c)) atom = false;
    // NUL, CR, LF or any 8-bit byte forces a literal, as does text over 1024 bytes. For example "a
    // b" and "Nil" go quoted, and "" goes as an empty quoted string.
    if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) quotable = false;
  }
  if (atom) return StringForm::Atom;
  return quotable ? StringForm::Quoted : StringForm::Literal;
}

Command& Command::add(std::string_view token) {
  // Text after a literal starts a new piece, so that the literal's bytes stay between the two
  // pieces.
  if (pieces_.empty() || pieces_.back().literal) pieces_.push_back({});
  std::string& text = pieces_.back().text;
  // A space goes before every token except the command's very first. This includes the first token
  // of a piece that follows a literal.
  if (!text.empty() || pieces_.size() > 1) text += ' ';
  text += token;
  // The first token added is recorded as name_.
  if (name_.empty()) name_ = std::string(token);
  return *this;
}

Command& Command::string(std::string_view text) {
  switch (stringForm(text)) {
    case StringForm::Atom: return add(text);
    case StringForm::Quoted: {
      std::string q = "\"";
      for (char c : text) {
        // Quotes and backslashes are escaped; for example a"b becomes "a\"b".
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
  // add("") appends only the separating space to the current text piece, and no token.
  add("");  // the space before the marker
  pieces_.push_back({.text = std::string(bytes), .literal = true});
  return *this;
}

Command& Command::borrowedLiteral(std::string_view bytes) {
  add("");
  // Only the view is stored, so the bytes must stay alive until the command has been rendered and
  // sent.
  pieces_.push_back({.borrowed = bytes, .literal = true, .isBorrowed = true});
  return *this;
}

// Chunks are lists of views into pieces_ and wire.glue. A new chunk begins after each literal
// marker the server must first answer with "+", so each chunk is sent only after that prompt.
Command::Wire Command::renderWire(std::string_view tag, NonSync nonSync) const {
  Wire wire;
  wire.chunks.emplace_back();
  const auto glue = [&wire](std::string text) { wire.chunks.back().push_back(wire.glue.emplace_back(std::move(text))); };
  glue(std::string(tag) + ' ');
  for (const Piece& p : pieces_) {
    const std::string_view bytes = p.bytes();
    if (!p.literal) {
      if (!bytes.empty()) wire.chunks.back().push_back(bytes);
      continue;
    }
    // Plus makes every literal non-synchronizing. Minus does so only up to 4096 bytes; for example
    // a 5000-byte literal gets "{5000}\r\n" and a wait.
    const bool noWait = nonSync == NonSync::Plus || (nonSync == NonSync::Minus && bytes.size() <= 4096);
    glue('{' + std::to_string(bytes.size()) + (noWait ? "+" : "") + "}\r\n");
    if (!noWait) wire.chunks.emplace_back();
    if (!bytes.empty()) wire.chunks.back().push_back(bytes);
  }
  // The final CRLF goes into the last chunk, after any trailing literal bytes.
  glue("\r\n");
  return wire;
}

// Each chunk is flattened into one string, so the result holds one string plus one more per
// synchronizing literal.
std::vector<std::string> Command::render(std::string_view tag, NonSync nonSync) const {
  const Wire wire = renderWire(tag, nonSync);
  std::vector<std::string> chunks;
  chunks.reserve(wire.chunks.size());
  for (const auto& parts : wire.chunks) {
    std::string& chunk = chunks.emplace_back();
    for (std::string_view part : parts) chunk += part;
  }
  return chunks;
}

}  // namespace mail::imap
