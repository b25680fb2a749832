// Tolerant conversions of column values, used wherever rows are read back.
#include "store/value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace store {
namespace {

constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// The shortest text that reads back as the same double: plain notation for exponents -4 to 5,
// otherwise scientific with a signed two-digit exponent ("1e+06").
std::string formatReal(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  const auto scientific = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view text(buf, scientific.ptr);
  const auto mark = text.find('e');
  const std::string_view digits = text.substr(mark + (text[mark + 1] == '+' ? 2 : 1));
  int exponent = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(text);
  const auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::int64_t truncateReal(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (d >= 9223372036854775808.0) return kMaxInt;
  if (d <= -9223372036854775808.0) return kMinInt;
  return static_cast<std::int64_t>(d);
}

std::int64_t leadingInteger(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int digit = s[i] - '0';
    // Accumulate toward the sign so that the minimum value is reachable; saturate on overflow.
    if (negative) {
      if (n < (kMinInt + digit) / 10) return kMinInt;
      n = n * 10 - digit;
    } else {
      if (n > (kMaxInt - digit) / 10) return kMaxInt;
      n = n * 10 + digit;
    }
  }
  return n;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string asText(const Value& v) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string(); },
                        [](std::int64_t n) { return std::to_string(n); },
                        [](double d) { return formatReal(d); },
                        [](const std::string& s) { return s; },
                        [](const Blob& b) { return b.bytes; },
                    },
                    v.storage());
}

std::int64_t asInteger(const Value& v) {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::int64_t { return 0; },
                        [](std::int64_t n) { return n; },
                        [](double d) { return truncateReal(d); },
                        [](const std::string& s) { return leadingInteger(s); },
                        [](const Blob& b) { return leadingInteger(b.bytes); },
                    },
                    v.storage());
}

std::string textAt(const Row& row, std::size_t column) { return column < row.size() ? asText(row[column]) : std::string(); }

std::int64_t integerAt(const Row& row, std::size_t column) { return column < row.size() ? asInteger(row[column]) : 0; }

}  // namespace store
