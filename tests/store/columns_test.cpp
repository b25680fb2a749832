// The column encodings: identifier lists, address arrays, attachment paths and times.
#include <gtest/gtest.h>

#include <limits>

#include "store/columns.h"

namespace {

// joinIDs separates with one space; splitIDs splits on any run of spaces, tabs or newlines and
// drops empty pieces, so empty or whitespace-only text gives an empty list, never one empty
// identifier.
TEST(Columns, MessageIdentifiers) {
  EXPECT_EQ(store::joinIDs({"a@x", "b@y", "c@z"}), "a@x b@y c@z");
  EXPECT_EQ(store::joinIDs({}), "");
  EXPECT_EQ(store::splitIDs("  a@x \t b@y\n\nc@z  "), (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_TRUE(store::splitIDs(" \t\n ").empty());
  EXPECT_TRUE(store::splitIDs("").empty());
}

TEST(Columns, AddressArrays) {
  EXPECT_EQ(store::encodeAddresses({}), "");
  EXPECT_EQ(store::encodeAddresses({{"", "a@x.org"}, {"Zhang San 张三", "z@y.cn"}}),
            R"([{"e":"a@x.org"},{"n":"Zhang San 张三","e":"z@y.cn"}])");

  // Quotes, a backslash, an apostrophe, SQL wildcards and search operators must all come back byte
  // for byte after the round trip through the JSON encoding.
  const std::vector<mail::Address> hostile{{R"(Q "uote" \ back)", "a'b@x"}, {"%_*\"OR NEAR", "<>&@y"}};
  EXPECT_EQ(store::decodeAddresses(store::encodeAddresses(hostile)), hostile);
  // Bytes that are not UTF-8 cannot be JSON text; they become U+FFFD instead of failing the save.
  EXPECT_EQ(store::decodeAddresses(store::encodeAddresses({{"bad \xff", "e@x"}})),
            (std::vector<mail::Address>{{"bad \xEF\xBF\xBD", "e@x"}}));

  struct Case {
    const char* name;
    const char* text;
    std::vector<mail::Address> expected;
  };
  // Text that is not a JSON array of objects decodes to an empty list as a whole: in "element not
  // an object" the valid first element is dropped too. Missing keys read as empty strings and
  // unknown keys are skipped.
  const Case cases[] = {
      {"empty", "", {}},
      {"not JSON", "Alice <a@x>", {}},
      {"truncated", R"([{"e":"a@x"})", {}},
      {"object instead of array", R"({"e":"a@x"})", {}},
      {"element not an object", R"([{"e":"a@x"}, 3])", {}},
      {"address not text", R"([{"e":5}])", {}},
      {"null", "null", {}},
      {"missing keys read empty", R"([{}, {"n":"N"}])", {{"", ""}, {"N", ""}}},
      {"unknown keys ignored", R"([{"e":"a@x","x":1}])", {{"", "a@x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(store::decodeAddresses(c.text), c.expected) << c.name;
}

TEST(Columns, AttachmentPaths) {
  EXPECT_EQ(store::joinPaths({"/a/b.pdf", "/c d/e.png"}), "/a/b.pdf\n/c d/e.png");
  EXPECT_EQ(store::splitPaths("  /a/b.pdf  \n\n\t\n/c d/e.png\r\n"), (std::vector<std::string>{"/a/b.pdf", "/c d/e.png"}));
  EXPECT_TRUE(store::splitPaths("").empty());
  EXPECT_TRUE(store::splitPaths("\n \n").empty());
}

TEST(Columns, Times) {
  EXPECT_EQ(store::timeToColumn(base::Time()), 0);
  // The column keeps only the Unix seconds; the eight-hour offset given here is not stored.
  EXPECT_EQ(store::timeToColumn(base::Time::fromUnix(1'700'000'000, 8 * 3600)), 1'700'000'000);
  EXPECT_TRUE(store::timeFromColumn(0).isZero());
  const base::Time t = store::timeFromColumn(1'700'000'000);
  EXPECT_EQ(t.unix(), 1'700'000'000);
  // On the way back the offset is the local one at that instant, not the one the time had when it
  // was saved.
  EXPECT_EQ(t.offsetSeconds(), base::localOffsetAt(1'700'000'000));
  // A damaged value must not overflow the time's range.
  EXPECT_FALSE(store::timeFromColumn(std::numeric_limits<std::int64_t>::max()).isZero());
}

}  // namespace
