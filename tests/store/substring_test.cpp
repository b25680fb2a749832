// contains_text against SQLite's own LIKE '%needle%' on the same values: named cases, then a seeded sweep
// over short strings made of the bytes where UTF-8 decoding and case folding can go wrong.
#include <random>

#include "scratch.h"
#include "store/database.h"
#include "store/substring.h"

namespace {

using storetest::ScratchDir;
using store::Database;
using store::Value;

class SubstringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_.sub("test.db"));
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  // What LIKE answers for the pattern %needle%: 1, 0, or -1 for NULL.
  int like(const Value& text, const std::string& needle) {
    return answer("SELECT ? LIKE '%' || ? || '%'", {text, needle});
  }
  int containsText(const Value& text, const std::string& needle) {
    return answer("SELECT contains_text(?, ?)", {needle, text});
  }

  int answer(std::string_view sql, const std::vector<Value>& args) {
    auto rows = db_->query(ctx_, sql, args);
    EXPECT_TRUE(rows) << rows.error();
    if (!rows || rows->size() != 1 || rows->front().size() != 1) return -2;
    const Value& v = rows->front().front();
    return v.isNull() ? -1 : static_cast<int>(store::asInteger(v));
  }

  ScratchDir dir_;
  base::Context ctx_;
  std::unique_ptr<Database> db_;
};

TEST_F(SubstringTest, AgreesWithLikeOnNamedCases) {
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    bool found;  // what LIKE answers, stated so that a case cannot agree with LIKE by both being wrong
  };
  const std::vector<Case> cases{
      {"ASCII, other case", "Quarterly REPORT", "report", true},
      {"ASCII, mixed case needle", "invoice #10023", "InVoIcE", true},
      {"ASCII, absent", "Quarterly report", "reports", false},
      {"address", "fmiller@outlook.com", "MILLER@Outlook", true},
      {"Chinese", "关于项目的会议纪要", "会议纪要", true},
      {"Chinese, absent", "关于项目的会议", "会议纪要", false},
      {"Chinese has no case", "ＡＢＣ全角", "ａｂｃ", false},
      {"non-ASCII letters keep their case", "ÉTÉ", "été", false},
      {"Latin-1 letter", "café au lait", "É", false},
      {"needle at the very end", "周报 第12周", "12周", true},
      {"needle is the whole text", "会议", "会议", true},
      {"text shorter than the needle", "会", "会议", false},
      {"empty text", "", "a", false},
      {"only part of a character", "会", std::string("\xBC\x9A"), false},
      {"needle from a lead byte alone", "会", std::string("\xE4"), false},
      {"lone continuation byte as U+00BC", std::string("a\xBC"), "¼", true},
      {"U+00BC in the usual encoding", "¼ cup", "¼", true},
      {"malformed sequences read as U+FFFD", std::string("x\xFF" "y"), "\uFFFD", true},
      {"continuation byte after the match joins its last character", std::string("会\x80"), "会", false},
      {"overlong encoding of 会", std::string("\xF0\x84\xBC\x9A"), "会", true},
      {"会 with a two-byte lead and two continuation bytes", std::string("\xC4\xBC\x9A"), "会", true},
      {"会 after many zero continuation bytes", std::string("\xE5\x80\x80\x80\x84\xBC\x9A议"), "会议", true},
      {"NUL ends the text", std::string("abc\0def", 7), "def", false},
      {"NUL after the match", std::string("abc\0def", 7), "bc", true},
      {"backslash is plain text", "C:\\temp\\x", "\\temp", true},
      {"emoji", "Sale 🎉 today", "🎉", true},
      {"brackets and stars are plain text", "[GitHub] *fix*", "] *fix", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(like(c.text, c.needle), c.found ? 1 : 0);
    EXPECT_EQ(containsText(c.text, c.needle), like(c.text, c.needle));
  }
}

TEST_F(SubstringTest, NullsAndNonTextValues) {
  EXPECT_EQ(containsText(Value(), "a"), 0);  // a NULL text contains nothing
  EXPECT_EQ(answer("SELECT contains_text(NULL, 'abc')", {}), -1);
  EXPECT_EQ(containsText(Value(std::int64_t{12345}), "234"), like(Value(std::int64_t{12345}), "234"));
  EXPECT_EQ(containsText(Value(store::Blob{"Blob Bytes"}), "bytes"), like(Value(store::Blob{"Blob Bytes"}), "bytes"));
  EXPECT_EQ(answer("SELECT contains_text(?, 'a blob')", {Value(store::Blob{"blob"})}),
            answer("SELECT 'a blob' LIKE '%' || ? || '%'", {Value(store::Blob{"blob"})}));
  // Any of the texts may hold the needle; NULL ones are passed over.
  EXPECT_EQ(answer("SELECT contains_text('会议', NULL, 'subject', NULL, '周会议纪要')", {}), 1);
  EXPECT_EQ(answer("SELECT contains_text('会议', NULL, 'subject', NULL)", {}), 0);
  EXPECT_EQ(answer("SELECT contains_text('')", {}), 0);
  EXPECT_EQ(answer("SELECT contains_text('', '')", {}), 1);
}

// Short strings over bytes that matter: ASCII letters in both cases, lead bytes of every length (and the
// invalid ones), continuation bytes, and the UTF-8 of 会 and of U+00BC. Every needle is tried on every text.
TEST_F(SubstringTest, AgreesWithLikeOnRandomMalformedText) {
  const std::vector<std::string> pieces{"a", "A", "b", "z", "@", " ", "\xE4", "\xBC", "\x9A", "\x80", "\xC0", "\xC2",
                                        "\xC4", "\xE0", "\xF0", "\xFF", "会", "¼", "议"};
  std::mt19937 random(20240611);
  auto make = [&](std::size_t maxPieces) {
    std::string s;
    for (std::size_t n = random() % (maxPieces + 1); n > 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  std::vector<std::string> texts;
  std::vector<std::string> needles;
  for (int i = 0; i < 300; ++i) texts.push_back(make(9));
  for (int i = 0; i < 60; ++i) needles.push_back(make(3));
  int disagreements = 0;
  int matches = 0;
  for (const std::string& needle : needles) {
    const store::LikeNeedle prepared(needle);
    for (const std::string& text : texts) {
      const int expected = like(text, needle);
      matches += expected == 1;
      if (prepared.foundIn(text) != (expected == 1) && ++disagreements <= 10) {
        ADD_FAILURE() << "text " << ::testing::PrintToString(text) << " needle " << ::testing::PrintToString(needle)
                      << ": LIKE says " << expected;
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
  // The sweep must exercise both answers, or it shows nothing.
  EXPECT_GT(matches, 200);
  EXPECT_LT(matches, 300 * 60 - 200);
}

}  // namespace
