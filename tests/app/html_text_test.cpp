// Plain text from HTML: lines from blocks, decoded references, nothing from what is never shown.
#include <gtest/gtest.h>

#include <string>

#include "app/html_text.h"

namespace {

// Each row names what it checks. The expectations show that blocks become line breaks, that
// paragraphs and headings become one blank line, and that runs of blank lines are capped at one.
TEST(HTMLText, RendersLikeABrowserLaysOut) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs", "<p>Hi</p><p>there</p>", "Hi\n\nthere"},
      {"references", "Tom &amp; Jerry&nbsp;&lt;3 &#72;&#x49; &copy;", "Tom & Jerry <3 HI \xc2\xa9"},
      {"line breaks in any case", "a<br>b<BR/>c<br />d", "a\nb\nc\nd"},
      {"blank lines collapse", "a<br><br><br><br><br>b<p></p><p></p><div></div>c", "a\n\nb\n\nc"},
      {"white space collapses", "  one \n\t two   <b> three </b>\n", "one two three"},
      {"preformatted keeps spaces", "<pre>a  b\n  c</pre>", "a  b\n  c"},
      {"lists and blocks", "<ul><li>one</li><li>two</li></ul><div>three</div><blockquote>q</blockquote><h1>T</h1>x",
       "one\ntwo\nthree\nq\n\nT\n\nx"},
      {"table rows and cells", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>", "a b\nc d"},
      {"never shown", "<html><head><title>T</title><style>p{color:red}</style><script>var x=1;</script></head>"
                      "<body>body<script>alert(1)</script><style>.a{}</style><!-- note --><template>t</template></body></html>",
       "body"},
      {"unclosed script", "text<script>never", "text"},
      {"trimmed", "\n\n  <div> <p> x </p> </div>  \n", "x"},
      {"empty", "", ""},
  };
  // The case name goes into the failure message, so a mismatch reports which row broke while the
  // other rows still run.
  for (const Case& c : cases) EXPECT_EQ(app::htmlToText(c.html), c.text) << c.name;
}

TEST(HTMLText, DeepNestingAndBrokenBytesDoNotHurt) {
  std::string deep;
  // This builds 20,000 open elements that are never closed. The expected "end" shows that this
  // depth neither fails nor adds text.
  for (int i = 0; i < 10000; ++i) deep += "<div><span>";
  deep += "end";
  EXPECT_EQ(app::htmlToText(deep), "end");
  // The length 4 is passed so the embedded NUL stays in the string, where the C-string constructor
  // would stop at it.
  const std::string broken("a\0b\xff", 4);
  // The NUL byte is expected to disappear, and the lone 0xff byte is replaced by a three-byte
  // sequence instead of being passed through.
  EXPECT_EQ(app::htmlToText(broken), "ab\xef\xbf\xbd");
}

}  // namespace
