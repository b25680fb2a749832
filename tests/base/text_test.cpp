// UTF-8 helpers and Go-style quoting.
#include <gtest/gtest.h>

#include "base/text.h"

namespace {

TEST(Text, CodePointCountAndCut) {
  EXPECT_EQ(base::codePointCount(""), 0u);
  EXPECT_EQ(base::codePointCount("abc"), 3u);
  EXPECT_EQ(base::codePointCount("收件箱"), 3u);
  EXPECT_EQ(base::codePointCount("a😀b"), 3u);
  // Each invalid byte counts once: a truncated three-byte sequence is two code points.
  EXPECT_EQ(base::codePointCount("\xE6\x94"), 2u);
  EXPECT_EQ(base::cutCodePoints("收件箱abc", 2), "收件");
  EXPECT_EQ(base::cutCodePoints("ab", 5), "ab");
  EXPECT_EQ(base::cutCodePoints("😀x", 1), "😀");
}

TEST(Text, DecodeRejectsOverlongAndSurrogates) {
  struct Case {
    const char* name;
    std::string input;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "A", true},
      {"two bytes", "\xC3\xA9", true},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
  };
  for (const Case& c : cases) {
    const base::DecodedRune d = base::decodeRune(c.input);
    EXPECT_EQ(d.valid, c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(d.size, 1u) << c.name;
    }
  }
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(base::trimSpace("  \t hello \r\n"), "hello");
  EXPECT_EQ(base::trimSpace("\u3000全角空格\u00A0"), "全角空格");
  EXPECT_EQ(base::trimSpace("   "), "");
  EXPECT_EQ(base::trimSpace("a b"), "a b");
  EXPECT_EQ(base::trimAsciiSpace("\u3000x "), "\u3000x");
}

TEST(Text, TrimSpaceKeepsInvalidBytesAtEitherEnd) {
  // Bytes that do not form a character are not white space, whichever end they are at.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x\xE3\x80\x80", "x"},                          // U+3000 at the end
      {"\xC2\xA0x\xC2\xA0\xC2\x85", "x"},              // no-break space and NEL around
      {"x \x80", "x \x80"},                            // a stray continuation byte
      {"x\xE3\x80", "x\xE3\x80"},                      // a truncated sequence
      {"x\xC2\xA0\xA0", "x\xC2\xA0\xA0"},              // a space followed by a stray byte
      {"\xF0\x9F\x98\x80 \t", "\xF0\x9F\x98\x80"},    // four-byte character before spaces
      {"\x85 x", "\x85 x"},                            // the raw byte 0x85 is not NEL
      {"\xE3\x80\x80\xE3\x80\x80", ""},                // only wide spaces
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base::trimSpace(in), want) << base::quoted(in);
}

TEST(Text, ToLowerSimpleMapping) {
  EXPECT_EQ(base::toLower("John.DOE@Example.COM"), "john.doe@example.com");
  EXPECT_EQ(base::toLower("ÀÉÎ ΣΑΣ Ж"), "àéî σασ ж");
  EXPECT_EQ(base::toLower("收件箱"), "收件箱");
  EXPECT_EQ(base::toLower("A\xFFZ"), "a\xFFz");
  EXPECT_EQ(base::asciiLower("ÀB"), "Àb");
}

TEST(Text, Fields) {
  const auto f = base::fields("  john \t doe\u3000li ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "john");
  EXPECT_EQ(f[1], "doe");
  EXPECT_EQ(f[2], "li");
  EXPECT_TRUE(base::fields(" \n ").empty());
}

TEST(Text, QuotedLikeGo) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"Inbox", R"("Inbox")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\r\n\t", R"("line\r\n\t")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"已发送", "\"已发送\""},
      {"bad\xff", R"("bad\xff")"},
      {"\u0085", R"("\u0085")"},
      {"\u2028", R"("\u2028")"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::quoted(c.input), c.expected) << c.input;
}

}  // namespace
