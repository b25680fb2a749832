// The substring test of the search scan: what SQLite's `text LIKE '%' || needle || '%'` answers, found faster.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct sqlite3;

namespace store {

// A needle prepared for repeated searches. foundIn(text) equals SQLite's `text LIKE '%' || needle || '%'`
// (no ESCAPE, case_sensitive_like off) for every needle without '%', '_' or NUL and for any text: ASCII
// letters match either case, every other character only itself, both sides are read up to their first NUL,
// and characters are decoded from UTF-8 as LIKE decodes them, malformed bytes included.
//
// Instead of trying every character of the text as LIKE does, the search jumps (memchr) from one place of
// an anchor byte to the next: a byte that every encoding LIKE could read as the anchor character contains.
// That is the character itself when it is ASCII, and the last byte of any other character (a lead byte and
// k continuation bytes read as a value whose low six bits are the last byte's). Around each such place the
// text is decoded the way LIKE decodes it and compared character by character.
class LikeNeedle final {
 public:
  explicit LikeNeedle(std::string_view needle);

  [[nodiscard]] bool foundIn(std::string_view text) const;

 private:
  [[nodiscard]] bool foundAroundAnchors(std::string_view text) const;
  [[nodiscard]] bool foundByCharacters(std::string_view text) const;

  std::vector<std::uint32_t> characters_;  // the needle decoded as LIKE decodes it
  // Whether every needle character has an anchor byte. A character U+0080..U+00BF also matches a lone
  // continuation byte and U+FFFD any malformed sequence; needles holding one are searched like LIKE does.
  bool anchored_ = false;
  std::size_t anchor_ = 0;       // the needle character whose anchor byte the search looks for
  unsigned char anchorByte_ = 0;  // that byte (lower case for an ASCII letter)
};

// Registers contains_text(needle, text, ...) on the connection: 1 when any of the texts contains the needle
// as LikeNeedle finds it (NULL texts contain nothing, and neither do BLOBs where LIKE matches no BLOB),
// else 0; NULL when the needle is NULL.
// Returns SQLite's result code.
int registerContainsText(sqlite3* db);

}  // namespace store
