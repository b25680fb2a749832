// The tolerant conversions of column values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/value.h"

namespace {

using store::Blob;
using store::Value;

// The cases fix what asText must give. Reals need their shortest form, with an exponent for large
// or tiny magnitudes: 1e6 gives "1e+06" and 0.00001 gives "1e-05", but 0.0001 stays "0.0001". Blob
// bytes come back unchanged, so the blob's text is built with an explicit length to keep its NUL
// byte.
TEST(Value, AsText) {
  struct Case {
    const char* name;
    Value value;
    std::string expected;
  };
  const Case cases[] = {
      {"null", Value(), ""},
      {"integer", Value(42), "42"},
      {"negative integer", Value(std::int64_t{-9'000'000'000}), "-9000000000"},
      {"bool stores an integer", Value(true), "1"},
      {"real with fraction", Value(1.5), "1.5"},
      {"whole real", Value(100.0), "100"},
      {"large real", Value(1e6), "1e+06"},
      {"long real", Value(1234567.0), "1.234567e+06"},
      {"small real", Value(0.0001), "0.0001"},
      {"tiny real", Value(0.00001), "1e-05"},
      {"infinite real", Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {"text", Value("héllo 世界"), "héllo 世界"},
      {"empty text", Value(""), ""},
      {"blob", Value(Blob{std::string("a\0b", 3)}), std::string("a\0b", 3)},
  };
  // The case name goes into the failure message, and EXPECT_EQ lets the loop go on, so one run
  // reports every mismatching case.
  for (const Case& c : cases) EXPECT_EQ(store::asText(c.value), c.expected) << c.name;
}

// The cases require reals to truncate toward zero and clamp to the int64 limits, with NaN giving
// 0. Text and blobs must parse only an optional leading sign followed by digits, so " 7" gives 0,
// "3.99" gives 3 and "12x" gives 12.
TEST(Value, AsInteger) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // kMin has no positive counterpart, so "-9223372036854775808" checks that the most negative
  // value is reached exactly rather than clamped from an overflow.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    Value value;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"null", Value(), 0},
      {"integer", Value(7), 7},
      {"real truncates toward zero", Value(2.9), 2},
      {"negative real truncates toward zero", Value(-2.9), -2},
      {"huge real saturates", Value(1e30), kMax},
      {"huge negative real saturates", Value(-1e30), kMin},
      {"not a number", Value(std::nan("")), 0},
      {"text number", Value("123"), 123},
      {"leading digits of text", Value("42abc"), 42},
      {"signed text", Value("-17 apples"), -17},
      {"plus sign", Value("+5"), 5},
      {"no digits", Value("abc"), 0},
      {"leading space spells nothing", Value(" 7"), 0},
      {"empty text", Value(""), 0},
      {"decimal text stops at the point", Value("3.99"), 3},
      {"text beyond the range saturates", Value("99999999999999999999999"), kMax},
      {"most negative", Value("-9223372036854775808"), kMin},
      {"blob digits", Value(Blob{"12x"}), 12},
  };
  for (const Case& c : cases) EXPECT_EQ(store::asInteger(c.value), c.expected) << c.name;
}

// The row has two columns, so indices 2 and 5 are past its end, and textAt and integerAt must
// answer "" and 0 there.
TEST(Value, MissingColumnsOfShortRows) {
  const store::Row row{Value("x"), Value(3)};
  EXPECT_EQ(store::textAt(row, 0), "x");
  EXPECT_EQ(store::integerAt(row, 1), 3);
  EXPECT_EQ(store::textAt(row, 2), "");
  EXPECT_EQ(store::integerAt(row, 5), 0);
}

}  // namespace
