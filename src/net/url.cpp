// Percent-encoding helpers.
#include "net/url.h"

#include <memory>

#include "base/text.h"
#include "net/curl_library.h"

namespace net {
namespace {

// Plain ASCII range checks, so every byte of 0x80 and above (each byte of a multi-byte UTF-8
// character, for one) falls outside the set and gets percent-encoded by both escapers.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// High nibble first, then low, in upper case: '/' (0x2F) gives 2 and 15, so "%2F".
void appendPercent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  // A lower bound only: each kept byte adds one character, each escaped byte three.
  out.reserve(s.size());
  // Read as unsigned char so that bytes above 0x7F compare and shift as 128 to 255 rather than as
  // negative values.
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // For example, "a b/c" becomes "a%20b%2Fc": the slash is escaped, so the result is a single
    // segment.
    const bool keep = isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string encodeForm(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    // A separator goes before each pair but the first; std::map iterates in ascending key order,
    // so {"b":"2","a":"x y"} gives "a=x+y&b=2".
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

base::Result<URLParts> parseURL(std::string_view url) {
  // Fails with the loader's error when the curl library cannot be had.
  auto loaded = curlLibrary();
  if (!loaded) return base::fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  std::unique_ptr<CURLU, decltype(curl.url_cleanup)> handle(curl.url(), curl.url_cleanup);
  if (!handle) return base::fail(base::Error("parse url: out of memory"));
  // The curl call takes a NUL-terminated string, which a string_view does not promise.
  const std::string text(url);
  if (CURLUcode rc = curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return base::fail(base::errorf("parse {}: {}", base::quoted(text), curl.url_strerror(rc)));
  }
  URLParts parts;
  char* value = nullptr;
  // A part that curl does not report leaves its field empty; each returned string is freed with
  // curl's own free.
  if (curl.url_get(handle.get(), CURLUPART_SCHEME, &value, 0) == CURLUE_OK) {
    parts.scheme = base::asciiLower(value);
    curl.free(value);
  }
  if (curl.url_get(handle.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK) {
    parts.host = value;
    curl.free(value);
  }
  return parts;
}

}  // namespace net
