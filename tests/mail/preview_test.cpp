// Preview pipeline: leaf parts, the preview part, transfer decoding, charsets, HTML to text, clean-up.
#include <gtest/gtest.h>

#include "base/text.h"
#include "mail/mime/mime.h"

namespace {

using mail::BodyStructure;

// Every leaf gets the transfer encoding " BASE64 ", padded and upper-case, a size of 10 and no
// children, so leaves[0].Encoding being "base64" shows that collectLeafParts trims and lower-cases
// it; the disposition is set only when one is passed.
BodyStructure leaf(const char* type, const char* subtype, const char* disposition = nullptr,
                   BodyStructure::Params params = {}) {
  BodyStructure b{type, subtype, std::move(params), "", "", " BASE64 ", 10, std::nullopt, {}, {}};
  if (disposition) b.disposition = disposition;
  return b;
}
BodyStructure multipart(const char* subtype, std::vector<BodyStructure> children) {
  return BodyStructure{"multipart", subtype, {}, "", "", "", 0, std::nullopt, {}, std::move(children)};
}

TEST(Preview, LeafPartsAndPreviewPart) {
  const BodyStructure alternative = multipart("alternative", {leaf("text", "plain", nullptr, {{"charset", "GBK"}}),
                                                              leaf("text", "html")});
  const BodyStructure mixed = multipart("mixed", {alternative, leaf("application", "pdf", "attachment"),
                                                  leaf("message", "rfc822")});
  // Leaves come out depth first, with the containers left out: 1.1 text/plain, 1.2 text/html, 2
  // the PDF, then 3 the message/rfc822, which counts as a leaf here.
  const auto leaves = mail::collectLeafParts(mixed);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0].Path, (std::vector<int>{1, 1}));
  EXPECT_EQ(leaves[0].Charset, "GBK");
  EXPECT_EQ(leaves[0].Encoding, "base64");
  EXPECT_EQ(leaves[2].Path, (std::vector<int>{2}));
  EXPECT_EQ(leaves[2].Disposition, "attachment");
  EXPECT_EQ(leaves[3].MediaType, "message/rfc822");
  EXPECT_EQ(mail::pathString(leaves[1].Path), "1.2");
  // pathString joins the indexes with dots, and the empty path gives an empty string.
  EXPECT_EQ(mail::pathString({}), "");

  // Of the two alternatives, the text/plain one at 1.1 is the preview part; where HTML is the only
  // text beside an image, the HTML part is taken.
  EXPECT_EQ(mail::previewPart(&mixed)->Path, (std::vector<int>{1, 1}));
  const BodyStructure htmlOnly = multipart("related", {leaf("text", "html"), leaf("image", "png")});
  EXPECT_EQ(mail::previewPart(&htmlOnly)->MediaType, "text/html");
  // A text part that is an attachment (by disposition or by name) is no preview.
  const BodyStructure onlyAttached = multipart("mixed", {leaf("text", "plain", "attachment"),
                                                         leaf("text", "plain", nullptr, {{"name", "notes.txt"}})});
  EXPECT_FALSE(mail::previewPart(&onlyAttached).has_value());
  const BodyStructure single = leaf("text", "html");
  ASSERT_TRUE(mail::previewPart(&single).has_value());
  // For a body that is a single part, the preview part has the empty path, while collectLeafParts
  // lists the same part with path {1}.
  EXPECT_TRUE(mail::previewPart(&single)->Path.empty());
  const BodyStructure image = leaf("image", "png");
  EXPECT_FALSE(mail::previewPart(&image).has_value());
  EXPECT_FALSE(mail::previewPart(nullptr).has_value());
  EXPECT_EQ(mail::collectLeafParts(single).front().Path, (std::vector<int>{1}));
}

// Base64 skips CR and LF but stops at the first space, so the first case ends at "hello wor". A
// last group shorter than four characters is dropped, so the 10 characters "aGVsbG8gd2" yield two
// whole groups, "hello ".
TEST(Preview, DecodeTransferEncoding) {
  struct Case {
    const char* name;
    std::string input;
    const char* encoding;
    std::string expected;
  };
  // Quoted-printable turns =XX escapes into bytes and removes soft breaks and the spaces before a
  // hard break. An escape cut short at the end is dropped, encoding names match trimmed and
  // without case, and 7bit is left as is.
  const Case cases[] = {
      {"base64 with line breaks", "aGVs\r\nbG8g\nd29y bGQ=", "base64", "hello wor"},  // stops at the space
      {"base64 cut inside a quad", "aGVsbG8gd29y bGQ", " Base64 ", "hello wor"},
      {"base64 cut at the boundary", "aGVsbG8gd2", "base64", "hello "},
      {"quoted-printable", "caf=C3=A9 soft=\r\nbreak  \r\nnext", "quoted-printable", "café softbreak\r\nnext"},
      {"quoted-printable cut escape", "abc=C", "QUOTED-PRINTABLE", "abc"},
      {"7bit passes through", "=C3", "7bit", "=C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::decodeTransferEncoding(c.input, c.encoding), c.expected) << c.name;
}

TEST(Preview, CharsetsAndCleanUp) {
  auto part = [](const char* charset, const char* encoding, const char* type = "text/plain") {
    return std::optional<mail::bodyPart>(mail::bodyPart{{1}, type, encoding, charset, "", "", 0});
  };
  EXPECT_EQ(mail::previewText("xOO6w6OsysC95w==", part("gbk", "base64"), false), "你好，世界");
  EXPECT_EQ(mail::previewText("\xC4\xE3\xBA\xC3\x95\x32\x82\x36", part("GB2312", "7bit"), false), "你好𠀀");
  EXPECT_EQ(mail::previewText("\xA7\x41\xA6\x6E", part("big5", ""), false), "你好");
  EXPECT_EQ(mail::previewText("\x1B$B$3$s$K$A$O\x1B(B", part("iso-2022-jp", "7bit"), false), "こんにちは");
  // With a charset it cannot convert, previewText returns the bytes unchanged, invalid UTF-8
  // included.
  EXPECT_EQ(mail::previewText("raw \xFF bytes", part("x-unknown-charset", ""), false), "raw \xFF bytes");
  // For HTML the tags and entities are resolved, and the spaces that htmlToText leaves for tags
  // are gone from the result.
  EXPECT_EQ(mail::previewText("<p>a&amp;b</p>", part("us-ascii", "", "text/html"), true), "a&b");
  EXPECT_EQ(mail::previewText("anything", std::nullopt, false), "");

  EXPECT_EQ(mail::cleanPreview("  a\r\n\r\nb\tc\xC2\xA0" "d  ", false), "a b c d");
  // Runs mixing every kind of blank collapse to one space; a vertical tab and wide spaces are kept.
  EXPECT_EQ(mail::cleanPreview("a \f\xC2\xA0\r \n\tb\vc\u3000d", false), "a b\vc\u3000d");
  EXPECT_EQ(mail::cleanPreview("\xC2\xA0\xC2\xA0x\f", false), "x");
  const std::string chinese250 = [] {
    std::string s;
    for (int i = 0; i < 250; ++i) s += "字";
    return s;
  }();
  const std::string cut = mail::cleanPreview(chinese250, false);
  // The limit counts code points, not bytes: 250 three-byte characters are cut to 200, and the
  // ellipsis makes 201.
  EXPECT_EQ(base::codePointCount(cut), 201u);
  EXPECT_TRUE(cut.ends_with("字…"));
  const std::string exactly200(200, 'a');
  EXPECT_EQ(mail::cleanPreview(exactly200, false), exactly200);
  // 199 letters, a space and "bcd" are 203 code points; the cut at 200 ends in the space, which is
  // dropped before the ellipsis.
  EXPECT_EQ(mail::cleanPreview(std::string(199, 'a') + " bcd", false), std::string(199, 'a') + "…");
}

// Script and style contents vanish with their tags, whatever the case of the tag names, and each
// removed tag leaves one space, so "</p><br/>" gives two; a tag may span lines.
TEST(Preview, HtmlToText) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Numeric references may be decimal or hex (x or X) and may lack the semicolon. &#128; gives the
  // euro sign, zero, a surrogate or a value past U+10FFFF give U+FFFD, and &#1; gives nothing.
  const Case cases[] = {
      {"<SCRIPT type=x>var a = '<p>';\n</script>hi<style>\np{}</STYLE>", " hi "},
      {"<p\nclass=x>one</p><br/>two", " one  two"},
      {"&lt;&gt;&amp;&quot;&apos;&nbsp;&copy;", "<>&\"'\xC2\xA0©"},
      {"&#20320;&#x597D;&#X41;&#65", "你好AA"},
      {"&#128; &#0; &#xD800; &#x110000; &#1;", "€ \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD "},
      {"&ampx &notit; &notin; &unknown; & &#; &#x;", "&x ¬it; ∉ &unknown; & &#; &#x;"},
      {"&NotNestedGreaterGreater;&fjlig;", "\xE2\xAA\xA2\xCC\xB8" "fj"},
  };
  // amp and not decode without a semicolon, even as a prefix ("&notit;" to "¬it;"), though a full
  // notin wins; unknown names, a lone & and digit-less references stay as written.
  for (const Case& c : cases) EXPECT_EQ(mail::htmlToText(c.html), c.text) << c.html;
}

}  // namespace
