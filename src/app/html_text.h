// Plain text from message HTML, for the body of a message that has no plain part.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Text as a browser would lay it out, from the same parse as the sanitiser: block elements and <br> break
// lines (paragraphs and headings leave a blank line), character references are decoded, white space
// collapses outside <pre>, head, style, script and other content that is never shown gives nothing,
// runs of blank lines shrink to one, and the result is trimmed.
[[nodiscard]] std::string htmlToText(std::string_view html);

}  // namespace app
