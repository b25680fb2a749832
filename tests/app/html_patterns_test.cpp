// The four compiled patterns match what they are meant to, with RE2's ASCII classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// The plain body view's links: what is shown as a link (the bytes between the markers) and where it leads.
TEST(HTMLPatterns, PlainTextLinks) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> links;  // shown text, target
  };
  const Case cases[] = {
      {"see https://example.com/a?b=1 now", {{"https://example.com/a?b=1", "https://example.com/a?b=1"}}},
      {"write to li.lei+cn@mail.example.cn today", {{"li.lei+cn@mail.example.cn", "mailto:li.lei+cn@mail.example.cn"}}},
      {"MAILTO:x@y.cn", {{"MAILTO:x@y.cn", "MAILTO:x@y.cn"}}},
      // A URL holding "@" is a URL, not an address.
      {"https://user@example.com/x", {{"https://user@example.com/x", "https://user@example.com/x"}}},
      {"Read https://example.com/x.", {{"https://example.com/x", "https://example.com/x"}}},
      {"(see https://example.com/x), then", {{"https://example.com/x", "https://example.com/x"}}},
      {"https://en.example.org/wiki/A_(b)", {{"https://en.example.org/wiki/A_(b)", "https://en.example.org/wiki/A_(b)"}}},
      {"请访问https://example.cn/a，谢谢。", {{"https://example.cn/a", "https://example.cn/a"}}},
      {"链接：https://example.cn/中文页面。", {{"https://example.cn/中文页面", "https://example.cn/中文页面"}}},
      {"联系wang@example.cn谢谢", {{"wang@example.cn", "mailto:wang@example.cn"}}},
      {"two: http://a.example/1 and b@c.example",
       {{"http://a.example/1", "http://a.example/1"}, {"b@c.example", "mailto:b@c.example"}}},
      {"nothing here, javascript:alert(1) file:///etc/passwd http://", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    std::vector<std::pair<std::string, std::string>> got;
    for (const app::TextLink& l : app::plainTextLinks(text)) {
      got.emplace_back(std::string(text.substr(l.begin, l.end - l.begin)), l.target);
    }
    EXPECT_EQ(got, c.links) << c.text;
  }
}

}  // namespace
