// UTF-8 decoding, white space, case mapping and quoting.
#include "base/text.h"

#include <clocale>
#include <cwctype>
#include <fmt/format.h>

namespace base {

// Decodes one UTF-8 sequence at the front of s and returns its rune, its byte length and whether
// it was valid. s[0] is read at once, so s must not be empty; every caller here passes a slice
// taken at an index inside the string. Invalid input always consumes exactly one byte, so callers
// always move forward.
DecodedRune decodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  constexpr DecodedRune invalid{U'\uFFFD', 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t rune = 0;
  char32_t min = 0;
  // Lead bytes 0xC0 and 0xC1, and 0xF5 and above, fall through to invalid: the first two could
  // only encode overlong ASCII, and the others would give values above U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, rune = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, rune = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, rune = b0 & 0x07, min = 0x10000;
  } else {
    return invalid;
  }
  // A sequence cut off by the end of s is invalid.
  if (s.size() <= need) return invalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return invalid;
    rune = (rune << 6) | (b & 0x3F);
  }
  // This rejects overlong forms, values above U+10FFFF and surrogates. E2 82 AC builds 2, then
  // 0x82, then 0x20AC; that is not below 0x800, so it is valid with size 3.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, need + 1, true};
}

void appendUtf8(std::string& out, char32_t r) {
  // Out-of-range values and surrogates are written as U+FFFD, so the output is always valid UTF-8.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = U'\uFFFD';
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  // Each invalid byte counts as one code point.
  for (std::size_t i = 0; i < s.size(); i += decodeRune(s.substr(i)).size) ++n;
  return n;
}

std::string_view cutCodePoints(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // The prefix holds at most n code points and never splits a valid sequence.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) i += decodeRune(s.substr(i)).size;
  return s.substr(0, i);
}

bool isUnicodeSpace(char32_t r) {
  // The White_Space property, as Go's unicode.IsSpace.
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const DecodedRune d = decodeRune(s.substr(start));
    if (!d.valid || !isUnicodeSpace(d.rune)) break;
    start += d.size;
  }
  // From the back, one encoded character at a time, so that trimming a large text costs only its ends.
  std::size_t end = s.size();
  while (end > start) {
    std::size_t first = end - 1;
    while (first > start && end - first < 4 && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80) --first;
    const DecodedRune d = decodeRune(s.substr(first, end - first));
    // Trimming stops unless the decode uses the whole span; this rejects stray continuation bytes.
    if (!d.valid || d.size != end - first || !isUnicodeSpace(d.rune)) break;
    end = first;
  }
  return s.substr(start, end - start);
}

std::string_view trimAsciiSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto start = s.find_first_not_of(ws);
  // An empty or all-space input gives an empty view; otherwise find_last_not_of is sure to find a
  // character.
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(ws) - start + 1);
}

namespace {
#ifdef _WIN32
// The C runtime's towlower covers the Basic Multilingual Plane, which is what mail text needs.
wint_t lowerRune(wint_t r) { return towlower(r); }
#else
wint_t lowerRune(wint_t r) {
  // The locale is created once, on first use. If neither locale can be made, runes are returned
  // unchanged.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
  }();
  return loc ? towlower_l(r, loc) : r;
}
#endif
}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s.substr(i));
    // An invalid byte is copied unchanged, so malformed input keeps its bytes.
    if (!d.valid) {
      out += s[i];
    } else if (d.rune < 0x80) {
      out += static_cast<char>(d.rune >= 'A' && d.rune <= 'Z' ? d.rune + 32 : d.rune);
    } else {
      // The lowered rune is encoded again, and its byte length may differ from the original.
      appendUtf8(out, static_cast<char32_t>(lowerRune(static_cast<wint_t>(d.rune))));
    }
    i += d.size;
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s.substr(i));
    // Invalid bytes count as non-space, so they stay inside a field.
    const bool space = d.valid && isUnicodeSpace(d.rune);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

namespace {
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0x9F) return false;
  if (r == 0xAD) return false;  // soft hyphen (format character)
  if (r >= 0x2028 && r <= 0x202E) return false;  // separators and bidi controls
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  // This matches the last two code points of every plane, e.g. U+FFFE, U+FFFF and U+1FFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;       // non-characters
  return true;
}
}  // namespace

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = decodeRune(s.substr(i));
    if (!d.valid) {
      // Each invalid byte is escaped on its own as \x with two hex digits.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += d.size;
    // continue inside this switch moves on to the next character of the loop.
    switch (d.rune) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\a': out += "\\a"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(d.rune)) {
      appendUtf8(out, d.rune);
    } else if (d.rune < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(d.rune));
    } else if (d.rune < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.rune));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(d.rune));
    }
  }
  out += '"';
  return out;
}

}  // namespace base
