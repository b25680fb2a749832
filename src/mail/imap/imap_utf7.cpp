// Modified UTF-7: printable ASCII stands for itself, "&" is "&-", and every other run of characters is
// UTF-16 in base64 with "," for "/", between "&" and "-".
#include "mail/imap/imap_utf7.h"

#include <vector>

#include "base/text.h"

namespace mail::imap {

namespace {

// Each character's position is its sextet value, so sextet() is the inverse of this table. It
// contains no "-" or "&", so a shifted run always ends at its first "-".
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Returns -1 for any byte outside kAlphabet, including standard base64 "/" and "=", so
// decodeMailboxName rejects them.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

bool isDirect(char32_t r) { return r >= 0x20 && r <= 0x7e; }

// Packs the UTF-16 units into 6-bit groups, most significant first. For example, é (0x00E9) gives
// sextets 0, 14 and 36 after padding, so the output is "&AOk-".
void appendShifted(std::string& out, const std::vector<char16_t>& units) {
  out += '&';
  unsigned bits = 0;
  int count = 0;
  for (char16_t u : units) {
    bits = (bits << 16) | u;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // After the loop fewer than six bits remain; they are shifted left and filled with zero bits,
  // and no "=" is written.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
  out += '-';
}

base::Error malformed(std::string_view name, const char* why) {
  return base::errorf("imap: malformed mailbox name {}: {}", base::quoted(name), why);
}

}  // namespace

std::string encodeMailboxName(std::string_view utf8) {
  std::string out;
  std::vector<char16_t> pending;
  while (!utf8.empty()) {
    const base::DecodedRune d = base::decodeRune(utf8);
    utf8.remove_prefix(d.size);
    // U+FFFD is not direct, so each invalid byte sequence joins the current shifted run.
    const char32_t r = d.valid ? d.rune : U'\uFFFD';
    if (isDirect(r)) {
      // Pending units are flushed before a direct character, so each maximal run of non-direct
      // characters becomes one "&...-" group.
      if (!pending.empty()) {
        appendShifted(out, pending);
        pending.clear();
      }
      out += static_cast<char>(r);
      if (r == U'&') out += '-';
      continue;
    }
    // Code points above the BMP become a surrogate pair. For example, U+1F600 gives v = 0xF600, a
    // high unit of 0xD83D and a low unit of 0xDE00.
    if (r >= 0x10000) {
      const char32_t v = r - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3ff)));
    } else {
      pending.push_back(static_cast<char16_t>(r));
    }
  }
  if (!pending.empty()) appendShifted(out, pending);
  return out;
}

base::Result<std::string> decodeMailboxName(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    // Control bytes and 8-bit bytes are rejected anywhere, inside shifted runs as well.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      return base::fail(malformed(in, "byte outside printable ASCII"));
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t end = in.find('-', i + 1);
    if (end == std::string_view::npos) return base::fail(malformed(in, "unterminated shift"));
    // "&-" with nothing between the two characters is the escaped ampersand.
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    unsigned bits = 0;
    int count = 0;
    std::vector<char16_t> units;
    for (std::size_t j = i + 1; j < end; ++j) {
      const int v = sextet(in[j]);
      if (v < 0) return base::fail(malformed(in, "bad base64"));
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      // Before a sextet is added, count is below 16, so one sextet completes at most one unit. For
      // "AOk": after 18 bits one unit (0x00E9) is emitted and 2 zero bits remain.
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<char16_t>((bits >> count) & 0xffff));
      }
    }
    // Leftover bits must be padding zeros, fewer than six of them.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return base::fail(malformed(in, "bad padding"));
    for (std::size_t k = 0; k < units.size(); ++k) {
      char32_t r = units[k];
      if (r >= 0xD800 && r <= 0xDBFF) {
        if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) {
          return base::fail(malformed(in, "unpaired surrogate"));
        }
        // Rebuilds the code point from the pair and skips the low unit by advancing k.
        r = 0x10000 + ((r - 0xD800) << 10) + (units[++k] - 0xDC00);
      } else if (r >= 0xDC00 && r <= 0xDFFF) {
        return base::fail(malformed(in, "unpaired surrogate"));
      } else if (isDirect(r)) {
        return base::fail(malformed(in, "printable ASCII in a shifted run"));
      }
      base::appendUtf8(out, r);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace mail::imap
