// The four regular expressions over message HTML and plain text, compiled once at start.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct HTMLPatterns {
  re2::RE2 image;           // a whole img tag with an http(s) src; group 1 is the URL
  re2::RE2 activeBlock;     // script, style, iframe, object, embed and form elements with their content
  re2::RE2 eventAttribute;  // one white-space character and an on… attribute with its value
  re2::RE2 link;            // http(s) and mailto URLs and bare e-mail addresses
};

// Compiled on first use, in the order above; read-only afterwards, so any thread may use them.
[[nodiscard]] const HTMLPatterns& htmlPatterns();

// One link found in plain text: the bytes [begin, end) of the text, and where it leads.
struct TextLink {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string target;
  bool operator==(const TextLink&) const = default;
};

// The links the plain body view shows in a paragraph: http(s) and mailto URLs and bare e-mail addresses, by the
// link pattern. A bare address leads to "mailto:" and itself; a URL that merely contains "@" stays a URL.
// Punctuation that ends a sentence (a trailing full stop, comma, closing bracket without its opening one, and
// any full-width or CJK punctuation) is not part of the link.
[[nodiscard]] std::vector<TextLink> plainTextLinks(std::string_view text);

}  // namespace app
