// Pattern texts in RE2 syntax: \s, \w and \b are ASCII classes.
#include "app/html_patterns.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

namespace app {

namespace {
void requireCompiled(const re2::RE2& re) {
  if (!re.ok()) {
    // The patterns are part of the program; a pattern that does not compile is a build fault.
    std::fprintf(stderr, "ostra-mail: pattern %s: %s\n", re.pattern().c_str(), re.error().c_str());
    std::abort();
  }
}
}  // namespace

const HTMLPatterns& htmlPatterns() {
  static const HTMLPatterns patterns{
      re2::RE2(R"re((?is)<img\b[^>]*\bsrc\s*=\s*["'](https?://[^"']+)["'][^>]*>)re"),
      re2::RE2(R"re((?is)<(script|style|iframe|object|embed|form)[^>]*>.*?</(script|style|iframe|object|embed|form)>)re"),
      re2::RE2(R"re((?i)\son[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re"),
      re2::RE2(R"re((?i)(https?://[^\s<>"']+|mailto:[^\s<>"']+|[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}))re"),
  };
  static const bool checked = [] {
    requireCompiled(patterns.image);
    requireCompiled(patterns.activeBlock);
    requireCompiled(patterns.eventAttribute);
    requireCompiled(patterns.link);
    return true;
  }();
  (void)checked;
  return patterns;
}

namespace {

bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Where CJK or full-width punctuation (U+3000-U+303F, U+FF01-U+FF65) first appears, or the length: Chinese text
// runs straight on after a link, with no space between.
std::size_t beforeWidePunctuation(std::string_view link) {
  for (std::size_t i = 0; i + 2 < link.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(link[i]);
    const auto b1 = static_cast<unsigned char>(link[i + 1]);
    const auto b2 = static_cast<unsigned char>(link[i + 2]);
    if (b0 == 0xE3 && b1 == 0x80 && b2 >= 0x80 && b2 <= 0xBF) return i;
    if (b0 == 0xEF && ((b1 == 0xBC && b2 >= 0x81) || (b1 == 0xBD && b2 <= 0xA5))) return i;
  }
  return link.size();
}

// The length without the punctuation that ends the sentence around the link.
std::size_t withoutTrailingPunctuation(std::string_view link) {
  std::size_t n = link.size();
  while (n > 0) {
    const char c = link[n - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?') {
      --n;
      continue;
    }
    if (c == ')' || c == ']') {
      const char open = c == ')' ? '(' : '[';
      const std::string_view inner = link.substr(0, n - 1);
      const auto opens = std::count(inner.begin(), inner.end(), open);
      const auto closes = std::count(inner.begin(), inner.end(), c);
      if (opens <= closes) {
        --n;
        continue;
      }
    }
    break;
  }
  return n;
}

}  // namespace

std::vector<TextLink> plainTextLinks(std::string_view text) {
  std::vector<TextLink> links;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (re2::RE2::FindAndConsume(&input, htmlPatterns().link, &match)) {
    std::string_view link(match.data(), match.size());
    link = link.substr(0, beforeWidePunctuation(link));
    link = link.substr(0, withoutTrailingPunctuation(link));
    const std::size_t scheme = startsWithNoCase(link, "http://")    ? 7
                               : startsWithNoCase(link, "https://") ? 8
                               : startsWithNoCase(link, "mailto:")  ? 7
                                                                    : 0;
    const bool web = scheme != 0 && !startsWithNoCase(link, "mailto:");
    const bool mail = scheme != 0 && !web;
    // A scheme with nothing after it is no link.
    if (link.size() <= scheme) continue;
    TextLink found;
    found.begin = static_cast<std::size_t>(link.data() - text.data());
    found.end = found.begin + link.size();
    found.target = web || mail ? std::string(link) : "mailto:" + std::string(link);
    links.push_back(std::move(found));
  }
  return links;
}

}  // namespace app
