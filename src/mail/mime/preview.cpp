// The preview pipeline: transfer decoding, charset conversion, HTML to text and clean-up.
#include <re2/re2.h>

#include <algorithm>
#include <string_view>

#include "base/base64.h"
#include "base/text.h"
#include "mail/mime/mime.h"

namespace mail {

namespace {

// Lookups pass the name as it follows "&", including a closing ";" when one is present.
struct HTMLEntity {
  std::string_view name;
  std::string_view value;
};

// findEntity binary-searches this table, so it must stay sorted by name in byte order.
constexpr HTMLEntity kEntities[] = {
#include "mail/mime/html_entities.inc"
};

// The patterns are compiled once and only read afterwards, from any thread.
const RE2& scriptOrStyle() {
  static const RE2 re("(?is)<script[^>]*>.*?</script>|<style[^>]*>.*?</style>");
  return re;
}
const RE2& anyTag() {
  static const RE2 re("(?s)<[^>]*>");
  return re;
}

const HTMLEntity* findEntity(std::string_view name) {
  const auto* end = std::end(kEntities);
  const auto* it = std::lower_bound(std::begin(kEntities), end, name,
                                    [](const HTMLEntity& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

// Code points 0x80-0x9F in a numeric reference mean what windows-1252 has there (HTML5 tokenizer).
char32_t windows1252(char32_t n) {
  static constexpr char32_t table[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  // Only 0x80-0x9F are looked up; every other value is returned unchanged.
  return n >= 0x80 && n <= 0x9F ? table[n - 0x80] : n;
}

bool droppedCodePoint(char32_t n) {
  // Drops C0 controls except tab, LF, FF and CR, then DEL and the C1 range, U+FDD0-U+FDEF, and
  // every code point ending in FFFE or FFFF; zero is not listed because the caller turns it into
  // U+FFFD first.
  return (n >= 0x1 && n <= 0x8) || n == 0xB || (n >= 0xE && n <= 0x1F) || (n >= 0x7F && n <= 0x9F) ||
         (n >= 0xFDD0 && n <= 0xFDEF) || (n & 0xFFFE) == 0xFFFE;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One reference starting after "&" at text[i]; appends its text and returns how many bytes it used
// (0 when there is no reference here).
std::size_t decodeReference(std::string_view text, std::size_t i, std::string& out) {
  if (i < text.size() && text[i] == '#') {
    std::size_t j = i + 1;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits = j;
    std::uint64_t n = 0;
    while (j < text.size() && (hex ? isHex(text[j]) : (text[j] >= '0' && text[j] <= '9'))) {
      const char c = text[j];
      const unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      // Saturating at 0x110000 keeps long digit runs from overflowing; any such value is out of
      // range and becomes U+FFFD below.
      n = std::min<std::uint64_t>(n * (hex ? 16 : 10) + d, 0x110000);
      ++j;
    }
    // "&#" or "&#x" without digits is no reference, and the "&" stays literal.
    if (j == digits) return 0;
    // The ";" is optional; "&#x41;" appends "A" and uses the 5 bytes "#x41;".
    if (j < text.size() && text[j] == ';') ++j;
    char32_t r = static_cast<char32_t>(n);
    if (r == 0) {
      r = 0xFFFD;
    } else if (r >= 0x80 && r <= 0x9F) {
      r = windows1252(r);
    }
    if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = 0xFFFD;
    // Dropped code points still consume their bytes, so the reference vanishes from the text.
    if (r != 0x0D && droppedCodePoint(r)) return j - i;
    base::appendUtf8(out, r);
    return j - i;
  }
  // Named: the name runs to the first of "\t\n\f <&#;" (at most 32 bytes), plus an optional ";".
  std::size_t j = i;
  while (j < text.size() && j - i < 32 && std::string_view("\t\n\f <&#;").find(text[j]) == std::string_view::npos) {
    ++j;
  }
  if (j == i) return 0;
  if (j < text.size() && text[j] == ';') ++j;
  const std::string_view candidate = text.substr(i, j - i);
  if (const HTMLEntity* e = findEntity(candidate)) {
    out += e->value;
    return j - i;
  }
  // The longest name without ";" that is a prefix (legacy references like "&ampx").
  for (std::size_t len = candidate.size() - 1; len >= 2; --len) {
    if (const HTMLEntity* e = findEntity(candidate.substr(0, len))) {
      out += e->value;
      return len;
    }
  }
  return 0;
}

std::string decodeQuotedPrintable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t lineStart = 0;
  auto stripTrailingSpace = [&] {
    while (out.size() > lineStart && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // CRLF and bare LF both come out as CRLF: the CR is skipped here and the LF writes the pair.
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
    if (c == '\n') {
      // Trailing blanks on each hard line are padding under RFC 2045 and are removed; lineStart
      // keeps the strip from reaching into the previous line.
      stripTrailingSpace();
      out += "\r\n";
      lineStart = out.size();
      continue;
    }
    if (c != '=') {
      out += c;
      continue;
    }
    // Soft line break: "=" then optional white space then the line end.
    std::size_t j = i + 1;
    while (j < in.size() && (in[j] == ' ' || in[j] == '\t')) ++j;
    if (j < in.size() && (in[j] == '\n' || (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n'))) {
      i = in[j] == '\n' ? j : j + 1;
      lineStart = out.size();
      continue;
    }
    // Hex digits of either case are accepted, so "=3d" and "=3D" both give "=".
    if (i + 2 < in.size() && isHex(in[i + 1]) && isHex(in[i + 2])) {
      auto hexValue = [](char h) { return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10; };
      out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
      i += 2;
      continue;
    }
    break;  // a broken or cut-off escape ends the decoding
  }
  return out;
}

}  // namespace

std::string decodeHTMLEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    const std::size_t used = decodeReference(text, amp + 1, out);
    // A lone "&" or an unknown name is copied literally, and scanning continues after it.
    if (used == 0) out += '&';
    i = amp + 1 + used;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string htmlToText(std::string_view html) {
  std::string text(html);
  // Script and style blocks go first with their contents so code and CSS never reach the preview;
  // tags then become spaces so words on both sides stay apart, and entities are decoded last so
  // "&lt;b&gt;" survives as text.
  RE2::GlobalReplace(&text, scriptOrStyle(), " ");
  RE2::GlobalReplace(&text, anyTag(), " ");
  return decodeHTMLEntities(text);
}

std::string decodeTransferEncoding(std::string_view data, std::string_view encoding) {
  const std::string enc = base::asciiLower(base::trimSpace(encoding));
  if (enc == "base64") return base::base64Decode(data).data;
  if (enc == "quoted-printable") return decodeQuotedPrintable(data);
  // Other encodings, such as 7bit, 8bit or an empty value, pass through unchanged.
  return std::string(data);
}

std::string cleanPreview(std::string_view input, bool isHTML) {
  std::string text = isHTML ? htmlToText(input) : std::string(input);
  // Line breaks, tabs, form feeds and no-break spaces become spaces, and every run of them one space.
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      space = true;
      ++i;
    }
    if (!space) {
      spaced += c;
    } else if (spaced.empty() || spaced.back() != ' ') {
      spaced += ' ';
    }
  }
  const std::string_view trimmed = base::trimSpace(spaced);
  // Counted in code points, not bytes, so multi-byte text is never split; longer text is cut to
  // 200 code points, trimmed again and marked with "…".
  if (base::codePointCount(trimmed) <= 200) return std::string(trimmed);
  return std::string(base::trimSpace(base::cutCodePoints(trimmed, 200))) + "…";
}

std::string previewText(std::string_view data, const std::optional<bodyPart>& part, bool isHTML) {
  if (!part) return {};
  std::string text = decodeTransferEncoding(data, part->Encoding);
  const std::string charset = base::asciiLower(base::trimSpace(part->Charset));
  // UTF-8 and US-ASCII need no conversion; a failed conversion keeps the decoded bytes as they
  // are, and output stops near 64 KiB, far above the 200 code points kept.
  if (!charset.empty() && charset != "utf-8" && charset != "us-ascii") {
    if (auto converted = convertToUTF8(text, part->Charset, 65536)) text = std::move(*converted);
  }
  return cleanPreview(text, isHTML);
}

}  // namespace mail
