// The four regular expressions over message HTML and plain text, compiled once at start.
#pragma once

#include <re2/re2.h>

namespace app {

struct HTMLPatterns {
  re2::RE2 image;           // a whole img tag with an http(s) src; group 1 is the URL
  re2::RE2 activeBlock;     // script, style, iframe, object, embed and form elements with their content
  re2::RE2 eventAttribute;  // one white-space character and an on… attribute with its value
  re2::RE2 link;            // http(s) and mailto URLs and bare e-mail addresses
};

// Compiled on first use, in the order above; read-only afterwards, so any thread may use them.
[[nodiscard]] const HTMLPatterns& htmlPatterns();

}  // namespace app
