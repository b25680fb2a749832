// GMime-backed decoding of header words, dates and charsets, and our message-ID scanner.
#include "mail/mime/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace mail {

// Runs GMime's global setup and installs the fallback-charset list once per process, even when
// threads race here; every decoding function in this file calls it first.
void ensureMimeInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // Undeclared 8-bit header text: UTF-8 first, then the legacy charset our users' mail is most often in.
    static const char* fallback[] = {"UTF-8", "GB18030", nullptr};
    g_mime_parser_options_set_fallback_charsets(g_mime_parser_options_get_default(), fallback);
  });
}

// Maps GB2312 and its aliases to GB18030, ignoring case and surrounding ASCII space, so bytes
// outside the declared set still convert. Other names come back trimmed with their case kept: "
// GBK " gives "GB18030", " utf-8 " gives "utf-8", and blank input gives "".
std::string effectiveCharset(std::string_view charset) {
  const std::string lower = base::asciiLower(base::trimAsciiSpace(charset));
  if (lower == "gb2312" || lower == "gbk" || lower == "x-gbk" || lower == "cp936" || lower == "euc-cn" ||
      lower == "csgb2312" || lower == "gb_2312-80") {
    return "GB18030";
  }
  return std::string(base::trimAsciiSpace(charset));
}

// Rewrites only the charset of each "=?charset?" opener and copies every other byte unchanged,
// e.g. "=?gb2312?B?xx?=" becomes "=?GB18030?B?xx?=".
std::string remapEncodedWordCharsets(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t start = raw.find("=?", i);
    if (start == std::string_view::npos) break;
    const std::size_t q = raw.find('?', start + 2);
    if (q == std::string_view::npos) break;
    std::string_view charset = raw.substr(start + 2, q - start - 2);
    std::string_view language;
    if (const std::size_t star = charset.find('*'); star != std::string_view::npos) {
      language = charset.substr(star);  // RFC 2231 language suffix
      charset = charset.substr(0, star);
    }
    // Copies the text since the last match up to and including "=?", then the mapped name and any
    // "*language" suffix. Scanning resumes at the "?" after the charset, so the encoding letter
    // and payload are copied as plain text on the next pass or by the final append.
    out.append(raw.substr(i, start + 2 - i));
    out += effectiveCharset(charset);
    out.append(language);
    i = q;
  }
  out.append(raw.substr(std::min(i, raw.size())));
  return out;
}

std::string decodeHeaderText(std::string_view raw) {
  ensureMimeInit();
  // Plain ASCII without encoded words is returned as is, with no copy through GMime; a null result
  // from GMime below yields an empty string.
  if (raw.find("=?") == std::string_view::npos) {
    bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(raw);
  }
  const std::string remapped = remapEncodedWordCharsets(raw);
  char* decoded = g_mime_utils_header_decode_text(nullptr, remapped.c_str());
  std::string out = decoded ? decoded : "";
  g_free(decoded);
  return out;
}

std::optional<base::Time> parseDateHeader(std::string_view raw) {
  ensureMimeInit();
  const std::string text(base::trimAsciiSpace(raw));
  if (text.empty()) return std::nullopt;
  GDateTime* dt = g_mime_utils_header_decode_date(text.c_str());
  if (!dt) return std::nullopt;
  const std::int64_t unix = g_date_time_to_unix(dt);
  // GLib gives the offset in microseconds; dividing by G_TIME_SPAN_SECOND gives seconds, so
  // "+0800" becomes 28800.
  const int offset = static_cast<int>(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_SECOND);
  g_date_time_unref(dt);
  return base::Time::fromUnix(unix, offset);
}

std::optional<std::string> convertToUTF8(std::string_view bytes, std::string_view charset, std::size_t maxOutput) {
  ensureMimeInit();
  const std::string name = effectiveCharset(charset);
  if (name.empty()) return std::nullopt;
  iconv_t cd = g_mime_iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[8192];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  bool failed = false;
  // Output is capped only between iconv calls, so it can overshoot maxOutput by up to one buffer
  // and is cut back below; input past the cap is never read.
  while (inLeft > 0 && out.size() < maxOutput) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the 8 KiB buffer filled; its bytes were already appended, so the loop
      // simply continues.
      if (errno == E2BIG) continue;
      if (errno == EILSEQ && inLeft > 0) {
        // One undecodable byte becomes U+FFFD; the rest still converts.
        out += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
        continue;
      }
      if (errno == EINVAL) break;  // a character cut off at the end of a partial section
      // Any other error stops conversion; what converted so far is still returned unless nothing
      // did.
      failed = true;
      break;
    }
  }
  g_mime_iconv_close(cd);
  if (failed && out.empty()) return std::nullopt;
  if (out.size() > maxOutput) {
    // Cut at a character boundary.
    std::size_t cut = maxOutput;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Collects the IDs inside angle brackets, trimmed, in first-seen order without duplicates, e.g.
// "<a@x> <b@y> <a@x>" gives {"a@x", "b@y"}; an unclosed "<" ends the scan. Only when no bracketed
// ID is found does it split on white space and strip "<>,;" from each word's ends, so "a@x, b@y"
// gives {"a@x", "b@y"}.
std::vector<std::string> parseMessageIDs(std::string_view value) {
  std::vector<std::string> ids;
  auto add = [&](std::string_view id) {
    if (id.empty()) return;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
  };
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = value.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    add(base::trimSpace(value.substr(open + 1, close - open - 1)));
    pos = close + 1;
  }
  if (!ids.empty()) return ids;
  for (std::string_view word : base::fields(value)) {
    const std::size_t first = word.find_first_not_of("<>,;");
    if (first == std::string_view::npos) continue;
    const std::size_t last = word.find_last_not_of("<>,;");
    add(word.substr(first, last - first + 1));
  }
  return ids;
}

}  // namespace mail
