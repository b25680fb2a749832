// Base64 encoding and a forgiving decoder.
#include "base/base64.h"

namespace base {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character of the standard alphabet to its 6-bit value, or -1 for anything else; '=' also
// gives -1, which ends the main decode loop so the padding is handled after it.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  // Each 3 input bytes, and any final 1 or 2, become 4 characters: 5 bytes reserve (5 + 2) / 3 * 4
  // = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The loop runs only while a whole 3-byte group remains; 1 or 2 leftover bytes go to the padded
  // tail below.
  for (; i + 2 < data.size(); i += 3) {
    // Going through unsigned char keeps bytes above 0x7F from sign-extending into the 24-bit
    // group.
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    // One leftover byte, e.g. "M" (0x4D), gives v = 0x4D0000, then "TQ" and two '='; two leftover
    // bytes give a third character and one '='.
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Base64Decoded base64Decode(std::string_view text) {
  Base64Decoded out;
  out.data.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // Line breaks are skipped anywhere, so wrapped input decodes as if unwrapped.
    if (c == '\r' || c == '\n') continue;
    const int v = valueOf(c);
    // The first character outside the alphabet stops the loop, with i at that character.
    if (v < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out.data += static_cast<char>((bits >> 16) & 0xff);
      out.data += static_cast<char>((bits >> 8) & 0xff);
      out.data += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  std::size_t pad = 0;
  while (i < text.size() && (text[i] == '=' || text[i] == '\r' || text[i] == '\n')) {
    pad += text[i] == '=';
    ++i;
  }
  // "xx==" and "xxx=" end the data; a group cut short without its padding gives nothing.
  const bool padded = count >= 2 && pad == static_cast<std::size_t>(4 - count);
  if (padded) {
    // Two characters hold 12 bits and three hold 18, so the whole bytes sit above the extra 4 or 2
    // bits: "TQ==" gives bits = 19 << 6 | 16 = 0x4D0, and 0x4D0 >> 4 = 0x4D.
    out.data += static_cast<char>((bits >> (count == 2 ? 4 : 10)) & 0xff);
    if (count == 3) out.data += static_cast<char>((bits >> 2) & 0xff);
  }
  // Input counts as complete only if it was read to its end, and it either ended on a full group
  // with no '=' or had exactly the padding its last group needs; "TQ" and "TQ=" both decode to
  // nothing and are incomplete.
  out.complete = i == text.size() && (count == 0 ? pad == 0 : padded);
  return out;
}

}  // namespace base
