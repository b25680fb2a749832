// The four compiled patterns match what they are meant to, with RE2's ASCII classes.
#include <gtest/gtest.h>

#include "app/html_patterns.h"

namespace {

TEST(HTMLPatterns, CompileAndMatch) {
  const app::HTMLPatterns& p = app::htmlPatterns();
  ASSERT_TRUE(p.image.ok() && p.activeBlock.ok() && p.eventAttribute.ok() && p.link.ok());

  std::string url;
  EXPECT_TRUE(re2::RE2::PartialMatch("<p><IMG alt=x SRC = 'https://t.example/a.png' width=1></p>", p.image, &url));
  EXPECT_EQ(url, "https://t.example/a.png");
  EXPECT_FALSE(re2::RE2::PartialMatch("<img src=\"cid:logo\">", p.image));

  std::string html = "a<script>x()</script>b<STYLE>\n.c{}</style>c<form><input></form>d";
  re2::RE2::GlobalReplace(&html, p.activeBlock, "");
  EXPECT_EQ(html, "abcd");

  std::string attrs = "<a href=\"x\" onclick=\"evil()\" ONMOUSEOVER='e' onload=bare>";
  re2::RE2::GlobalReplace(&attrs, p.eventAttribute, "");
  EXPECT_EQ(attrs, "<a href=\"x\">");

  std::string found;
  EXPECT_TRUE(re2::RE2::PartialMatch("write to li.lei+cn@mail.example.cn today", p.link, &found));
  EXPECT_EQ(found, "li.lei+cn@mail.example.cn");
  EXPECT_TRUE(re2::RE2::PartialMatch("see HTTPS://example.com/x?y=1 now", p.link, &found));
  EXPECT_EQ(found, "HTTPS://example.com/x?y=1");
  // \w is ASCII only: Chinese text around an address is not part of it.
  EXPECT_TRUE(re2::RE2::PartialMatch("联系wang@example.cn谢谢", p.link, &found));
  EXPECT_EQ(found, "wang@example.cn");
}

}  // namespace
