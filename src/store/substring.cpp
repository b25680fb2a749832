// The search scan's substring test, equal to SQLite's LIKE '%needle%' and registered as an SQL function.
#include "store/substring.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace store {
namespace {

// The value bits of a lead byte 0xC0..0xFF, as SQLite's UTF-8 reader takes them (its sqlite3Utf8Trans1).
constexpr std::array<std::uint8_t, 64> kLeadBits = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

constexpr std::uint32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// One character as LIKE reads it: a lead byte takes every continuation byte that follows it, however many;
// any other byte stands alone. Values below 0x80 from a lead byte, surrogates, U+FFFE and U+FFFF read as U+FFFD.
std::uint32_t readCharacter(std::string_view text, std::size_t& at) {
  std::uint32_t c = static_cast<unsigned char>(text[at++]);
  if (c < 0xC0) return c;
  c = kLeadBits[c - 0xC0];
  while (at < text.size() && isContinuation(static_cast<unsigned char>(text[at]))) {
    c = (c << 6) + (0x3F & static_cast<unsigned char>(text[at++]));
  }
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = kReplacement;
  return c;
}

// LIKE's comparison of two characters: equal, or the same ASCII letter in either case.
bool sameCharacter(std::uint32_t a, std::uint32_t b) {
  return a == b || (a < 0x80 && b < 0x80 && asciiLower(static_cast<unsigned char>(a)) ==
                                                asciiLower(static_cast<unsigned char>(b)));
}

// How common a byte is in mail text, lower is rarer: the search jumps between places of the rarest anchor.
// Continuation bytes spread over 64 values; digits and punctuation are rarer than letters, and letters
// follow their frequency in English.
int commonness(unsigned char b) {
  static constexpr std::string_view kLettersByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
  if (isContinuation(b)) return 0;
  if (const auto rank = kLettersByFrequency.find(static_cast<char>(asciiLower(b))); rank != std::string_view::npos) {
    return 30 + static_cast<int>(rank);
  }
  return b <= ' ' ? 60 : 20;
}

// Where the character that ends just before `boundary` starts, as LIKE reads the text: a lead byte takes
// the run of continuation bytes after it; continuation bytes after an ASCII byte (or at the start) stand
// alone. `boundary` must be a character boundary greater than 0.
std::size_t previousCharacter(std::string_view text, std::size_t boundary) {
  const std::size_t last = boundary - 1;
  if (!isContinuation(static_cast<unsigned char>(text[last]))) return last;
  std::size_t run = last;
  while (run > 0 && isContinuation(static_cast<unsigned char>(text[run - 1]))) --run;
  if (run > 0 && static_cast<unsigned char>(text[run - 1]) >= 0xC0) return run - 1;
  return last;
}

}  // namespace

LikeNeedle::LikeNeedle(std::string_view needle) {
  for (std::size_t at = 0; at < needle.size();) characters_.push_back(readCharacter(needle, at));
  anchored_ = std::none_of(characters_.begin(), characters_.end(),
                           [](std::uint32_t c) { return (c >= 0x80 && c <= 0xBF) || c == kReplacement; });
  if (!anchored_ || characters_.empty()) return;
  auto anchorByteOf = [](std::uint32_t c) {
    return c < 0x80 ? asciiLower(static_cast<unsigned char>(c)) : static_cast<unsigned char>(0x80 | (c & 0x3F));
  };
  for (std::size_t i = 1; i < characters_.size(); ++i) {
    if (commonness(anchorByteOf(characters_[i])) < commonness(anchorByteOf(characters_[anchor_]))) anchor_ = i;
  }
  anchorByte_ = anchorByteOf(characters_[anchor_]);
}

bool LikeNeedle::foundIn(std::string_view text) const {
  // LIKE reads its operands as C strings.
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size())) {
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  }
  if (characters_.empty()) return true;
  return anchored_ ? foundAroundAnchors(text) : foundByCharacters(text);
}

bool LikeNeedle::foundAroundAnchors(std::string_view text) const {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const std::uint32_t anchor = characters_[anchor_];
  const bool asciiAnchor = anchor < 0x80;
  const unsigned char lower = anchorByte_;
  const bool letter = asciiAnchor && lower >= 'a' && lower <= 'z';
  const unsigned char upper = letter ? static_cast<unsigned char>(lower - 32) : lower;
  auto next = [&](unsigned char b, std::size_t from) {
    const void* hit = from < size ? std::memchr(data + from, b, size - from) : nullptr;
    return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data) : size;
  };
  std::size_t nextLower = next(lower, 0);
  std::size_t nextUpper = upper == lower ? size : next(upper, 0);
  for (;;) {
    const std::size_t at = std::min(nextLower, nextUpper);
    if (at >= size) return false;
    if (nextLower == at) nextLower = next(lower, at + 1);
    if (nextUpper == at) nextUpper = next(upper, at + 1);

    // The text character [start, end) that would be the anchor character.
    std::size_t start = at;
    std::size_t end = at + 1;
    if (!asciiAnchor) {
      // It must end here, so no continuation byte may follow, and a lead byte must begin its run.
      if (end < size && isContinuation(data[end])) continue;
      start = previousCharacter(text, end);
      if (data[start] < 0xC0) continue;
      std::size_t read = start;
      if (readCharacter(text, read) != anchor) continue;
    }
    bool same = true;
    for (std::size_t i = anchor_, boundary = start; same && i-- > 0;) {
      if (boundary == 0) {
        same = false;
        break;
      }
      boundary = previousCharacter(text, boundary);
      std::size_t read = boundary;
      same = sameCharacter(readCharacter(text, read), characters_[i]);
    }
    for (std::size_t i = anchor_ + 1, read = end; same && i < characters_.size(); ++i) {
      same = read < size && sameCharacter(readCharacter(text, read), characters_[i]);
    }
    if (same) return true;
  }
}

// LIKE's own search: every character boundary of the text, compared character by character.
bool LikeNeedle::foundByCharacters(std::string_view text) const {
  std::vector<std::uint32_t> characters;
  for (std::size_t at = 0; at < text.size();) characters.push_back(readCharacter(text, at));
  for (std::size_t start = 0; start + characters_.size() <= characters.size(); ++start) {
    std::size_t i = 0;
    while (i < characters_.size() && sameCharacter(characters[start + i], characters_[i])) ++i;
    if (i == characters_.size()) return true;
  }
  return false;
}

namespace {

void containsText(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  // Builds with this option (Debian's among them) have LIKE match no BLOB text. (The needle stands for the
  // pattern '%' || needle || '%', which is text whatever the needle is.)
  static const bool blobsNeverMatch = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
  auto skipped = [&](sqlite3_value* value) { return blobsNeverMatch && sqlite3_value_type(value) == SQLITE_BLOB; };
  try {
    // The needle is prepared once per statement: SQLite keeps it with the constant argument.
    const auto* needle = static_cast<const LikeNeedle*>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<LikeNeedle> prepared;
    if (!needle) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      if (!text) return sqlite3_result_error_nomem(context);
      prepared = std::make_unique<LikeNeedle>(
          std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
      needle = prepared.get();
    }
    bool found = false;
    for (int i = 1; i < argc && !found; ++i) {
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL || skipped(argv[i])) continue;
      // The bytes as they lie in the row: sqlite3_value_text would copy every text to add a terminating NUL.
      // Arguments arrive in UTF-8 (the function is registered for it), and other values as LIKE converts them.
      const auto* text = static_cast<const char*>(sqlite3_value_blob(argv[i]));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[i]));
      if (!text && size > 0) return sqlite3_result_error_nomem(context);
      found = needle->foundIn(size > 0 ? std::string_view(text, size) : std::string_view());
    }
    sqlite3_result_int(context, found ? 1 : 0);
    // Handed over last: SQLite may destroy it at once.
    if (prepared) {
      sqlite3_set_auxdata(context, 0, prepared.release(), [](void* p) { delete static_cast<LikeNeedle*>(p); });
    }
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

int registerContainsText(sqlite3* db) {
  return sqlite3_create_function_v2(db, "contains_text", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, &containsText, nullptr, nullptr, nullptr);
}

}  // namespace store
