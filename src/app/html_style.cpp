// The style attribute allow-list: a few presentational properties whose values cannot name a resource or
// run code in any CSS reader.
#include <set>
#include <string>
#include <string_view>

#include "app/html_sanitize.h"

namespace app {

namespace {

// Names are compared after trimmedLower, so a property written in capitals or padded with spaces
// still matches; anything not listed, including vendor-prefixed or custom properties, is dropped.
bool propertyAllowed(std::string_view name) {
  static const std::set<std::string_view> allowed = {
      "color", "background-color", "background", "font", "font-family", "font-size", "font-style",
      "font-weight", "font-variant", "text-align", "text-decoration", "text-indent", "text-transform",
      "letter-spacing", "word-spacing", "line-height", "vertical-align", "white-space", "direction",
      "margin", "margin-top", "margin-right", "margin-bottom", "margin-left", "padding", "padding-top",
      "padding-right", "padding-bottom", "padding-left", "border", "border-top", "border-right",
      "border-bottom", "border-left", "border-color", "border-style", "border-width", "border-collapse",
      "border-spacing", "border-radius", "width", "height", "max-width", "min-width", "list-style-type",
      "display"};
  return allowed.contains(name);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trimmedLower(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  std::string out;
  // Inner tabs and line breaks become plain spaces, which valueSafe accepts; only ASCII capitals
  // are lowered, and any byte above 0x7F fails valueSafe later.
  for (char c : s) out += isSpace(c) ? ' ' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

bool letter(char c) { return c >= 'a' && c <= 'z'; }

// A value is made of words, numbers, units, colours, commas, slashes and quoted font names; parentheses
// only for the colour functions, never nested. Backslashes (CSS escapes), comments, at-rules, angle
// brackets and braces never pass, so no spelling of url(, expression( or a binding can get through.
bool valueSafe(std::string_view v) {
  // A declaration with nothing after its colon, such as "color:", is dropped.
  if (v.empty()) return false;
  static constexpr std::string_view kFunctions[] = {"rgb", "rgba", "hsl", "hsla"};
  bool inParens = false;
  int singles = 0;
  int doubles = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (letter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '#' || c == '%' || c == '.' || c == ',' ||
        c == '-' || c == '+' || c == '!') {
      continue;
    }
    if (c == '/' && (i + 1 >= v.size() || v[i + 1] != '*') && (i == 0 || v[i - 1] != '*')) continue;
    if (c == '\'') {
      ++singles;
      continue;
    }
    if (c == '"') {
      ++doubles;
      continue;
    }
    // The letters just before the parenthesis form the function name: "rgb(0,0,0)" passes, while
    // "url(" or a bare "(" with no name fails. A second "(" inside the parentheses falls through
    // to the final rejection.
    if (c == '(' && !inParens) {
      std::size_t start = i;
      while (start > 0 && letter(v[start - 1])) --start;
      const std::string_view name = v.substr(start, i - start);
      bool known = false;
      for (std::string_view f : kFunctions) known = known || name == f;
      if (!known) return false;
      inParens = true;
      continue;
    }
    if (c == ')' && inParens) {
      inParens = false;
      continue;
    }
    return false;
  }
  // Quotes are only counted, not paired: "'arial" leaves one single quote and fails, as does an
  // unclosed "rgb(1,2,3".
  return !inParens && singles % 2 == 0 && doubles % 2 == 0;
}

}  // namespace

// Each declaration is kept or dropped on its own, so one bad value never costs the others.
std::string filterStyle(std::string_view style) {
  std::string out;
  std::size_t start = 0;
  // The "<=" also reads the text after the last semicolon: "color:red" with no semicolon is still
  // one declaration. An empty style gives one empty pass and an empty result.
  while (start <= style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = trimmedLower(declaration.substr(0, colon));
    const std::string value = trimmedLower(declaration.substr(colon + 1));
    if (!propertyAllowed(name) || !valueSafe(value)) continue;
    // Even among allowed properties, display keeps only these four values; "display: flex" is
    // dropped.
    if (name == "display" && value != "none" && value != "block" && value != "inline" && value != "inline-block") {
      continue;
    }
    if (!out.empty()) out += "; ";
    out += name;
    out += ": ";
    out += value;
  }
  return out;
}

}  // namespace app
