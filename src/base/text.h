// UTF-8 text helpers: code-point counts and cuts, Unicode trimming and lower-casing, Go-style quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// One decoded code point: the value (U+FFFD for an invalid byte) and how many bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};

// Decodes the code point at the start of s (s must not be empty). Invalid or truncated sequences,
// overlong forms and surrogates decode as one invalid byte, as Go does.
[[nodiscard]] DecodedRune decodeRune(std::string_view s);
void appendUtf8(std::string& out, char32_t rune);

// Number of code points; every invalid byte counts as one.
[[nodiscard]] std::size_t codePointCount(std::string_view s);
// The first n code points of s.
[[nodiscard]] std::string_view cutCodePoints(std::string_view s, std::size_t n);

[[nodiscard]] bool isUnicodeSpace(char32_t rune);
// Removes leading and trailing Unicode white space.
[[nodiscard]] std::string_view trimSpace(std::string_view s);
[[nodiscard]] std::string_view trimAsciiSpace(std::string_view s);
// Simple (one-to-one) Unicode lower-case mapping; invalid bytes are kept as they are.
[[nodiscard]] std::string toLower(std::string_view s);
[[nodiscard]] std::string asciiLower(std::string_view s);
// Splits at runs of Unicode white space, dropping empty fields.
[[nodiscard]] std::vector<std::string_view> fields(std::string_view s);

// The text in double quotes with Go's %q escapes: \" \\ \n \r \t \a \b \f \v, \xNN for invalid bytes,
// \uNNNN / \UNNNNNNNN for code points that are not printable.
[[nodiscard]] std::string quoted(std::string_view s);

}  // namespace base
