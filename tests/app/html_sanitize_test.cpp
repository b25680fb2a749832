// The HTML sanitiser against hostile markup: what survives is well-formed, reads back as itself, keeps no
// active content and references no resource except data: images.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/html_display.h"
#include "app/html_sanitize.h"
#include "app/html_tree.h"
#include "base/base64.h"

namespace {

using app::Attachment;
using app::RemoteImages;
using app::SanitizedHTML;
using app::sanitizeHTML;

// kPNG starts with the signature that rasterImageType reads as image/png, and kGIF's leading bytes
// give image/gif. What follows is filler, which is enough because images are typed by their first
// bytes.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
const std::string kGIF = "GIF89a-pixels";

// flattenLayoutTables is left unset here. TablesStayUnlessAsked shows that this gives the same
// output as false, so clean is the raw, tables-kept form.
SanitizedHTML clean(const std::string& html, const std::vector<Attachment>* attachments = nullptr,
                    const RemoteImages* loaded = nullptr) {
  return sanitizeHTML({.html = html, .attachments = attachments, .loaded = loaded});
}

// Only A–Z change. Every other byte, UTF-8 included, passes through as it is, so the dropped
// checks ignore ASCII case only.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// The match is case-sensitive and exact on the prefix, so only base64 data URIs of these raster
// types pass. svg+xml and text types never do.
bool allowedImageURI(const std::string& v) {
  for (const char* type : {"png", "jpeg", "gif", "webp", "bmp", "x-icon", "vnd.microsoft.icon"}) {
    if (v.starts_with(std::string("data:image/") + type + ";base64,")) return true;
  }
  return false;
}

// Reads the output back with the parser and checks every element and attribute in the tree it builds.
void expectInert(const std::string& out, const std::string& name) {
  // This is the whole allow-list the check accepts. html, head and body are included because the
  // parser builds them around any fragment it reads back.
  static const std::set<std::string> elements = {
      "html", "head", "body", "a", "abbr", "acronym", "address", "b", "bdi", "bdo", "big", "blockquote", "br",
      "center", "cite", "code", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4",
      "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp", "small",
      "span", "strike", "strong", "sub", "sup", "table", "tt", "u", "ul", "var", "article", "aside", "footer",
      "header", "main", "nav", "section", "figure", "figcaption", "caption", "colgroup", "col", "thead",
      "tbody", "tfoot", "tr", "td", "th"};
  // The output is re-parsed so that the checks see the tree a parser would build from it. Markup
  // that only turns active once parsed is caught this way, not just what the text shows.
  const app::ParsedHTML parsed(out);
  // The first callback returns true only for the document and for elements, the nodes whose
  // children still need checking. Text nodes return false.
  app::walkTree(
      parsed.document(),
      [&](const GumboNode* n) {
        EXPECT_NE(n->type, GUMBO_NODE_COMMENT) << name;
        EXPECT_NE(n->type, GUMBO_NODE_TEMPLATE) << name;
        if (n->type != GUMBO_NODE_ELEMENT) return n->type == GUMBO_NODE_DOCUMENT;
        const GumboElement& e = n->v.element;
        EXPECT_EQ(e.tag_namespace, GUMBO_NAMESPACE_HTML) << name;
        // Unknown tags become "?", which is never in the set, so any unrecognised element fails.
        const std::string tag = e.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(e.tag);
        EXPECT_TRUE(elements.contains(tag)) << name << ": element " << tag << " in " << out;
        for (unsigned i = 0; i < e.attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
          const std::string attr = a->name;
          // The value is lowered for the href and style checks. src is passed in its original
          // case, because allowedImageURI compares case-sensitively.
          const std::string value = lower(a->value);
          // Any attribute starting with "on" fails, which covers every event handler at once.
          EXPECT_FALSE(attr.starts_with("on")) << name << ": " << attr;
          EXPECT_NE(attr, "background") << name;
          EXPECT_NE(attr, "srcset") << name;
          if (attr == "src") {
            EXPECT_TRUE(allowedImageURI(a->value)) << name << ": src " << a->value;
          }
          if (attr == "href") {
            EXPECT_TRUE(value.starts_with("http://") || value.starts_with("https://") || value.starts_with("mailto:"))
                << name << ": href " << a->value;
          }
          if (attr == "style") {
            // Each listed word fails on a plain substring match. The "(" entry is skipped for any
            // value containing "rgb(", the one function form the filterStyle cases keep.
            for (const char* bad : {"url", "expression", "@", "\\", "behavior", "binding", "javascript", "("}) {
              if (std::string(bad) == "(" && (value.find("rgb(") != std::string::npos)) continue;
              EXPECT_EQ(value.find(bad), std::string::npos) << name << ": style " << a->value;
            }
          }
        }
        // Returning true lets the walk reach nested elements, so their attributes are checked too.
        return true;
      },
      [](const GumboNode*) {});
}

// kept is searched for in the exact output, while dropped is searched for in the output after
// lower().
struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> kept;     // substrings the output must hold
  std::vector<std::string> dropped;  // substrings (lower case) the output must not hold
};

std::vector<Case> hostileCases() {
  // The result is 10,000 nested divs followed by 10,000 table-row-cell triples, with nothing
  // closed. The test only asks that both texts survive and that the output is inert and reads back
  // as itself.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "<div>";
    s += "bottom";
    for (int i = 0; i < 10000; ++i) s += "<table><tr><td>";
    return s + "cell";
  }();
  // In cases with an empty kept list, the element is meant to vanish whole, such as an img whose
  // source is not a raster data URI. For these cases the dropped list carries the whole check.
  return {
      {"split script tag", "<p>a<scr<script>alert(1)</script>ipt>alert(2)</script>b</p>", {"<p>a"}, {"<script"}},
      {"script in head and body", "<head><script>x()</script></head><body><script src=x.js></script>ok</body>", {"ok"}, {"<script", "x()"}},
      {"unclosed script", "<p>hi</p><script>steal()", {"<p>hi</p>"}, {"steal", "<script"}},
      {"script closed by style", "<script>a()</style>b()</script>after", {"after"}, {"a()", "b()"}},
      {"style block", "<style>body{background:url(http://x/t)}</style>text", {"text"}, {"<style", "url("}},
      {"event attributes", "<p onclick=\"x()\" ONMOUSEOVER=y() onerror='z'>p</p><img src=x onerror=alert(1)>",
       {"<p>p</p>"}, {"onclick", "onmouseover", "onerror", "<img"}},
      {"unquoted remote src", "<img src=http://x.test/a.png>", {}, {"<img", "x.test"}},
      {"spaced upper-case src", "<IMG SRC = 'HTTP://x.test/b.png'>", {}, {"<img", "x.test"}},
      {"entity-encoded scheme", "<img src=\"&#104;ttp://x.test/c.png\">", {}, {"<img", "x.test"}},
      {"tab in scheme", "<img src=\"ht\ttp://x.test/d.png\">", {}, {"<img", "x.test"}},
      {"file image", "<img src=\"file:///dev/zero\">", {}, {"<img", "dev/zero"}},
      {"local path image", "<img src=\"/home/user/x.png\">", {}, {"<img", "/home/user"}},
      {"windows share image", "<img src=\"\\\\host\\share\\a.png\">", {}, {"<img", "host"}},
      {"protocol-relative image", "<img src=\"//evil.test/a.png\">", {}, {"<img", "evil"}},
      {"relative image", "<img src=\"a.png\">", {}, {"<img"}},
      {"svg data image", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", {}, {"<img", "svg"}},
      {"html data image", "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">", {}, {"<img", "text/html"}},
      {"srcset", "<img src=\"data:image/png;base64,iVBORw0=\" srcset=\"http://x.test/a.png 2x\">",
       {"<img src=\"data:image/png;base64,iVBORw0=\">"}, {"srcset", "x.test"}},
      {"picture source", "<picture><source srcset=\"http://x.test/a.png\"><img src=\"http://x.test/b.png\"></picture>", {}, {"source", "x.test"}},
      {"background attribute", "<table background=\"http://x.test/t.png\"><tr><td background=\"file:///etc\">c</td></tr></table>",
       {"<td>c</td>"}, {"background", "x.test", "file:"}},
      {"css url", "<div style=\"background:url(http://x.test/a.png); color: red\">d</div>", {"style=\"color: red\""}, {"url(", "x.test"}},
      {"css expression", "<div style=\"width: expression(alert(1))\">d</div>", {"<div>d</div>"}, {"expression"}},
      {"css escapes", "<div style=\"background: \\75rl(http://x.test/a)\">d</div>", {"<div>d</div>"}, {"x.test", "\\"}},
      {"entity css escapes", "<div style=\"background: u&#114;l(http://x.test/a)\">d</div>", {"<div>d</div>"}, {"x.test"}},
      {"css import and binding", "<div style=\"@import 'x'; -moz-binding: url(x); behavior: url(x.htc)\">d</div>", {"<div>d</div>"}, {"import", "binding", "behavior"}},
      {"css comment trick", "<div style=\"color: red/**/; background: ur/**/l(x)\">d</div>", {"<div>d</div>"}, {"/*"}},
      {"link element", "<link rel=stylesheet href=\"http://x.test/s.css\">t", {"t"}, {"<link", "x.test"}},
      {"meta refresh", "<meta http-equiv=refresh content=\"0;url=http://x.test\">t", {"t"}, {"<meta", "x.test"}},
      {"base href", "<base href=\"http://x.test/\"><a href=\"a\">rel</a>", {"rel"}, {"<base", "x.test", "<a"}},
      {"svg image", "<svg><image href=\"http://x.test/a.png\"/><a xlink:href=\"javascript:x\">s</a></svg>t", {"t"}, {"svg", "x.test", "javascript"}},
      {"math", "<math><mi xlink:href=\"javascript:alert(1)\">m</mi></math>t", {"t"}, {"math", "javascript"}},
      {"iframe", "<iframe src=\"http://x.test/\">fallback</iframe>t", {"t"}, {"iframe", "x.test"}},
      {"object and embed", "<object data=\"x.swf\"><param name=a value=b><embed src=\"y.swf\"></object>t", {"t"}, {"object", "embed", "swf"}},
      {"form", "<form action=\"http://x.test/\"><input name=p type=password><button>go</button></form>t", {"t"}, {"form", "input", "x.test", "go"}},
      {"template", "<template><img src=x onerror=alert(1)></template>t", {"t"}, {"template", "onerror"}},
      {"comments", "a<!-- <img src=http://x.test/a.png> -->b<!--[if IE]><script>x()</script><![endif]-->c", {"abc"}, {"<!--", "x.test", "script"}},
      {"javascript link", "<a href=\"javascript:alert(1)\">j</a>", {"j"}, {"<a", "javascript"}},
      {"mixed-case javascript link", "<a href=\"JaVaScRiPt:alert(1)\">j</a>", {"j"}, {"<a", "javascript"}},
      {"javascript with tab", "<a href=\"java\tscript:alert(1)\">j</a>", {"j"}, {"<a", "script:"}},
      {"javascript with entity", "<a href=\"&#106;avascript:alert(1)\">j</a>", {"j"}, {"<a", "avascript"}},
      {"javascript with leading control", "<a href=\"\x01 javascript:alert(1)\">j</a>", {"j"}, {"<a", "javascript"}},
      {"vbscript link", "<a href=\"vbscript:msgbox\">v</a>", {"v"}, {"<a", "vbscript"}},
      {"data link", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">d</a>", {"d"}, {"<a", "data:"}},
      {"file link", "<a href=\"file:///dev/zero\">f</a>", {"f"}, {"<a", "file:"}},
      {"smb link", "<a href=\"smb://host/share\">s</a>", {"s"}, {"<a", "smb:"}},
      {"protocol-relative link", "<a href=\"//evil.test/\">e</a>", {"e"}, {"<a", "evil"}},
      {"quote injection", "<a href='http://ok.test/\"onmouseover=\"alert(1)'>q</a><p title='x\" onclick=\"y'>p</p>",
       {"href=\"http://ok.test/&quot;onmouseover=&quot;alert(1)\"", "title=\"x&quot; onclick=&quot;y\""}, {" onmouseover=\"", " onclick=\""}},
      {"nested and unclosed", "<div><p><b><i>x</div></b>y<table><tr><td><p>z", {"x", "y", "z"}, {}},
      {"deep nesting", deep, {"bottom", "cell"}, {}},
      {"huge attribute", "<p title=\"" + std::string(1 << 20, 'a') + "\" align=\"center\">h</p>", {"<p align=\"center\">h</p>"}, {"aaaa"}},
      {"nul bytes", std::string("<p>a\0b</p><a hr\0ef=\"javascript:x\">c</a>", sizeof("<p>a\0b</p><a hr\0ef=\"javascript:x\">c</a>") - 1), {"<p>a"}, {"javascript", std::string(1, '\0')}},
      {"invalid utf-8", "<p>\xff\xfe\xc3(</p>", {"<p>"}, {"\xff"}},
      {"allowed markup", "<h1 align=center>T</h1><font color=\"#f00\" face=Arial>f</font><ul><li>1</li></ul>",
       {"<h1 align=\"center\">T</h1>", "<font color=\"#f00\" face=\"Arial\">f</font>", "<ul><li>1</li></ul>"}, {}},
      {"pre keeps its first line break", "<pre>\n\nx</pre>", {"<pre>\n\nx</pre>"}, {}},
  };
}

TEST(HTMLSanitize, HostileMarkupLeavesNothingActiveAndReadsBackAsItself) {
  for (const Case& c : hostileCases()) {
    // No attachments and no loaded images are given, so every cid and remote image is treated as
    // absent.
    const SanitizedHTML out = clean(c.input);
    for (const std::string& s : c.kept) EXPECT_NE(out.html.find(s), std::string::npos) << c.name << "\n" << out.html.substr(0, 2000);
    for (const std::string& s : c.dropped) EXPECT_EQ(lower(out.html).find(s), std::string::npos) << c.name << ": " << s << "\n" << out.html.substr(0, 2000);
    expectInert(out.html, c.name);
    // The output must be a fixed point: sanitising it again gives the same text. A change here
    // would mean the output parses into a different tree than was written.
    EXPECT_EQ(clean(out.html).html, out.html) << c.name;
    // Only the remote images of img elements are reported, and none of them is in the output.
    for (const std::string& url : out.remoteImages) EXPECT_EQ(out.html.find(url), std::string::npos) << c.name;
  }
}

// The first href has spaces and a line break around it that must be trimmed away. Its target and
// rel attributes must go. The title the message gave ("Your bank") must be replaced.
TEST(HTMLSanitize, LinksKeepOnlyWebAndMailTargetsAndShowThem) {
  const SanitizedHTML out = clean(
      "<a href=\" https://ok.test/a\n \" target=_blank rel=opener title=\"Your bank\">Your bank</a>"
      "<a href=\"https://ok.test/b\">https://ok.test/b</a><a href=\"mailto:x@y.test\">x@y.test</a>"
      "<a href=\"https://ok.test/c\"><b>out</b><a href=\"https://ok.test/d\">in</a></a>");
  // When a link's text differs from where it leads, the target is shown as the title. The links
  // below, whose text is their own URL or address, get no title.
  EXPECT_NE(out.html.find("<a href=\"https://ok.test/a\" title=\"https://ok.test/a\">Your bank</a>"), std::string::npos) << out.html;
  EXPECT_NE(out.html.find("<a href=\"https://ok.test/b\">https://ok.test/b</a>"), std::string::npos) << out.html;
  EXPECT_NE(out.html.find("<a href=\"mailto:x@y.test\">x@y.test</a>"), std::string::npos) << out.html;
  EXPECT_EQ(out.html.find("target"), std::string::npos);
  EXPECT_EQ(out.html.find("opener"), std::string::npos);
}

// Two images must not be found. The one inside the script is text to the parser, and the one in
// the comment is not markup.
TEST(HTMLSanitize, RemoteImagesAreReportedAsBlockedAndShownOnceLoaded) {
  const std::string html =
      "<p>x</p><img src=\"https://a.test/1.png\"><img src=http://b.test/2.gif alt=two>"
      "<IMG SRC=' https://a.test/1.png '><img src=\"https://c.test/evil.svg\">"
      "<script><img src=\"https://d.test/hidden.png\"></script><!-- <img src=https://e.test/c.png> -->";
  // URLs come in order of first appearance. The upper-case IMG with spaces around the same a.test
  // URL is reported once, after trimming. The SVG is reported even though it is never embedded.
  const std::vector<std::string> expected = {"https://a.test/1.png", "http://b.test/2.gif", "https://c.test/evil.svg"};
  EXPECT_EQ(app::remoteImageURLs(html), expected);

  const SanitizedHTML blocked = clean(html);
  EXPECT_EQ(blocked.remoteImages, expected);
  // With no map, every remote img is removed and only the paragraph is left.
  EXPECT_EQ(blocked.html, "<p>x</p>");

  // Only what is in the map is embedded, typed by its bytes; an SVG is never embedded.
  const RemoteImages loaded = {{"https://a.test/1.png", {"text/html", kPNG}},
                               {"http://b.test/2.gif", {"image/gif", kGIF}},
                               {"https://c.test/evil.svg", {"image/svg+xml", "<svg onload=alert(1)/>"}}};
  const SanitizedHTML shown = clean(html, nullptr, &loaded);
  EXPECT_EQ(shown.remoteImages, expected);
  const std::string png = "data:image/png;base64," + base::base64Encode(kPNG);
  const std::string gif = "data:image/gif;base64," + base::base64Encode(kGIF);
  // Both a.test img elements get the same data URI. alt survives on the gif.
  EXPECT_EQ(shown.html, "<p>x</p><img src=\"" + png + "\"><img src=\"" + gif + "\" alt=\"two\"><img src=\"" + png + "\">");
  const RemoteImages none;
  // An empty map gives the same result as no map: nothing is embedded.
  EXPECT_EQ(clean(html, nullptr, &none).html, "<p>x</p>");
}

TEST(HTMLSanitize, ContentIDImagesAreInlinedFromImageAttachments) {
  // The content types are only hints here. The bytes decide, so fake.png holding "<script>" is not
  // an image, and b.gif labelled PNG is a GIF. Empty Data means not downloaded.
  const std::vector<Attachment> attachments = {
      {.Filename = "doc.pdf", .ContentType = "application/pdf", .ContentID = "doc@x", .Data = "%PDF-1.4"},
      {.Filename = "fake.png", .ContentType = "image/png", .ContentID = "fake@x", .Data = "<script>"},
      {.Filename = "empty.png", .ContentType = "image/png", .ContentID = "empty@x", .Data = ""},
      {.Filename = "a.png", .ContentType = "IMAGE/PNG", .ContentID = "Logo 1@x", .Data = kPNG},
      {.Filename = "b.gif", .ContentType = "image/png", .ContentID = "<b@x>", .Data = kGIF},
  };
  const std::string png = "data:image/png;base64," + base::base64Encode(kPNG);
  const std::string gif = "data:image/gif;base64," + base::base64Encode(kGIF);
  struct CidCase {
    const char* src;
    std::string expected;  // the whole output
  };
  // An entity-encoded pair of angle brackets, %20 and "+" all resolve to the id "Logo 1@x". A
  // different case in either the id or the "cid:" scheme does not match.
  const CidCase cases[] = {
      {"cid:Logo 1@x", "<img src=\"" + png + "\">"},
      {"cid:&lt;Logo 1@x&gt;", "<img src=\"" + png + "\">"},
      {"cid:Logo%201@x", "<img src=\"" + png + "\">"},
      {"cid:Logo+1@x", "<img src=\"" + png + "\">"},
      {"cid:b@x", "<img src=\"" + gif + "\">"},  // labelled PNG, typed by its bytes
      {"cid:logo 1@x", ""},                        // content IDs compare exactly
      {"CID:Logo 1@x", ""},
      {"cid:missing@x", ""},
      {"cid:doc@x", ""},    // not an image
      {"cid:fake@x", ""},   // says image, is not one
      {"cid:empty@x", ""},  // not downloaded yet
  };
  for (const CidCase& c : cases) {
    // An img whose cid finds no usable image is removed entirely, so the expected output for those
    // cases is empty.
    const SanitizedHTML out = clean(std::string("<img src=\"") + c.src + "\">", &attachments);
    EXPECT_EQ(out.html, c.expected) << c.src;
    // A cid reference is never counted as a remote image, whether it matches or not.
    EXPECT_TRUE(out.remoteImages.empty()) << c.src;
    // hasContent follows whether the img survived. An empty output means nothing visible.
    EXPECT_EQ(out.hasContent, !c.expected.empty()) << c.src;
  }
}

// Property names and values come out lowered, including quoted font names, and are rewritten as
// "name: value" joined by "; ". A declaration with url, calc, a nested function, an escape, a
// comment, or a banned property or scheme is dropped. So is a repeat of a property already kept,
// as "display: flex" shows.
TEST(HTMLSanitize, StyleKeepsOnlySafeDeclarations) {
  struct StyleCase {
    const char* in;
    const char* out;
  };
  const StyleCase cases[] = {
      {"COLOR: Red; font-size:12px", "color: red; font-size: 12px"},
      {"color: rgb(1, 2, 3); border: 1px solid #ccc", "color: rgb(1, 2, 3); border: 1px solid #ccc"},
      {"font: 12px/1.5 'Helvetica Neue', sans-serif", "font: 12px/1.5 'helvetica neue', sans-serif"},
      {"background: url(x)", ""},
      {"background-image: none", ""},
      {"color: rgb(url(x))", ""},
      {"width: calc(100% - 1px)", ""},
      {"color: red\\;background:url(x)", ""},
      {"position: fixed; top: 0", ""},
      {"display: none; display: flex", "display: none"},
      {"font-family: 'a;b'", ""},
      {"color: red; color: blue /* */", "color: red"},
      {"color: javascript:x", ""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(app::filterStyle(c.in), c.out) << c.in;
}

TEST(HTMLSanitize, ContentIsReportedOnlyWhenSomethingVisibleSurvives) {
  // Whitespace, removed blocks and a blocked remote image leave nothing visible.
  EXPECT_FALSE(clean("<script>x</script> <style>y</style><img src=http://x.test/a.png>").hasContent);
  EXPECT_FALSE(clean("").hasContent);
  EXPECT_TRUE(clean("<b>x</b>").hasContent);
  // A data image with no text still counts as content.
  EXPECT_TRUE(clean("<img src=\"data:image/gif;base64,R0lGODlh\">").hasContent);
}

TEST(HTMLSanitize, RasterTypesComeFromSignatures) {
  EXPECT_EQ(app::rasterImageType(kPNG), "image/png");
  // Four leading bytes are enough for JPEG.
  EXPECT_EQ(app::rasterImageType("\xff\xd8\xff\xe0"), "image/jpeg");
  EXPECT_EQ(app::rasterImageType(kGIF), "image/gif");
  EXPECT_EQ(app::rasterImageType("RIFF1234WEBPVP8 "), "image/webp");
  // SVG is text, not a raster signature, so it gets no type.
  EXPECT_EQ(app::rasterImageType("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "");
  EXPECT_EQ(app::rasterImageType(""), "");
  // The first four bytes of the PNG signature are not enough. The whole signature is needed.
  EXPECT_EQ(app::rasterImageType("\x89PNG"), "");
}

// display is the reading-pane form: the same sanitising as clean, with layout tables rewritten as
// blocks.
SanitizedHTML display(const std::string& html, const std::vector<Attachment>* attachments = nullptr,
                      const RemoteImages* loaded = nullptr) {
  return sanitizeHTML({.html = html, .attachments = attachments, .loaded = loaded, .flattenLayoutTables = true});
}

// The tags are matched as prefixes, so "<th" also finds thead and "<col" also finds colgroup.
bool hasTableTags(const std::string& html) {
  const std::string l = lower(html);
  for (const char* tag : {"<table", "<tr", "<td", "<th", "<tbody", "<tfoot", "<caption", "<col"}) {
    if (l.find(tag) != std::string::npos) return true;
  }
  return false;
}

// Flattened output is inert and, read back with flattening, gives itself: balanced, no table part astray.
void expectFlatReadsBack(const std::string& out, const std::string& name) {
  expectInert(out, name);
  // Flattening the flattened output again must change nothing. If it did, a table part had been
  // left where a parser would move it.
  EXPECT_EQ(display(out).html, out) << name;
}

// What a reader gets of HTML as read back, in document order: its words, link targets and image sources.
std::vector<std::string> readableParts(const std::string& html) {
  std::vector<std::string> parts;
  const app::ParsedHTML parsed(html);
  app::walkTree(
      parsed.document(),
      [&parts](const GumboNode* n) {
        if (n->type == GUMBO_NODE_TEXT) parts.emplace_back(n->v.text.text);
        if (n->type != GUMBO_NODE_ELEMENT) return n->type == GUMBO_NODE_DOCUMENT;
        for (const char* attr : {"href", "src"}) {
          if (const char* value = app::attributeValue(n->v.element, attr)) parts.emplace_back(value);
        }
        return true;
      },
      [](const GumboNode*) {});
  return parts;
}

// The deepest element nesting of HTML as read back, below html and body.
int elementDepth(const std::string& html) {
  const app::ParsedHTML parsed(html);
  int depth = 0;
  int deepest = 0;
  app::walkTree(
      parsed.document(),
      [&](const GumboNode* n) {
        if (n->type != GUMBO_NODE_ELEMENT) return n->type == GUMBO_NODE_DOCUMENT;
        // Depth rises as each element is entered and falls as it is left, so deepest holds the
        // longest element chain.
        deepest = std::max(deepest, ++depth);
        return true;
      },
      [&](const GumboNode* n) {
        if (n->type == GUMBO_NODE_ELEMENT) --depth;
      });
  // html and body always take the first two levels. For example, "<p>x</p>" gives html > body > p,
  // so deepest is 3 and the result is 1.
  return deepest - 2;
}

struct FlatCase {
  const char* name;
  std::string input;
  std::string expected;  // the whole display output
};

// In each expected output, a one-column table becomes a div with one div per cell, and caption,
// header and footer rows become cells in order. dir and title are kept. width, cellpadding,
// height, valign, nowrap and a table's align are dropped. A cell whose bgcolor is not a plain
// colour falls back to its row's colour. A two-column table inside a cell stays a table, with the
// tbody the parser adds.
TEST(HTMLFlatten, OneColumnTablesAreWrittenAsBlocks) {
  const FlatCase cases[] = {
      {"rows of one cell", "<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", "<div><div>a</div><div>b</div></div>"},
      {"every table part",
       "<table><caption>Cap</caption><colgroup><col width=10></colgroup><thead><tr><th>H</th></tr></thead>"
       "<tbody><tr><td>B</td></tr></tbody><tfoot><tr><td>F</td></tr></tfoot></table>",
       "<div><div>Cap</div><div>H</div><div>B</div><div>F</div></div>"},
      {"cell without a row", "<table><td>x</td></table>", "<div><div>x</div></div>"},
      {"column span in a one-cell row", "<table><tr><td colspan=2>x</td></tr><tr><td rowspan=1>y</td></tr></table>",
       "<div><div>x</div><div>y</div></div>"},
      {"empty row", "<table><tr></tr><tr><td>x</td></tr></table>", "<div><div>x</div></div>"},
      {"layout attributes",
       "<table width=600 cellpadding=0 cellspacing=0 border=0 align=CENTER bgcolor=\"#FFF\" dir=rtl height=10 "
       "style=\"COLOR: Red; background-image: url(http://x.test/a.png)\"><tr bgcolor=green valign=top height=5>"
       "<td height=20 valign=top align=right nowrap title=t>x</td></tr></table>",
       "<div dir=\"rtl\" style=\"background-color: #fff; color: red\">"
       "<div align=\"right\" title=\"t\" style=\"background-color: green\">x</div></div>"},
      {"alignment that places a table is not the text's",
       "<table align=center><tr><td align=center><table align=center><tr><td align=center>t</td></tr></table>"
       "</td></tr><tr><td align=center>u</td></tr></table>",
       "<div><div><div><div align=\"center\">t</div></div></div><div align=\"center\">u</div></div>"},
      {"a cell's colour before its row's",
       "<table><tr bgcolor=red><td bgcolor=\"#00FF00\">x</td><tr bgcolor=\"336699\"><td bgcolor=\"url(x)\">y</td></table>",
       "<div><div style=\"background-color: #00ff00\">x</div><div style=\"background-color: #336699\">y</div></div>"},
      {"own style after the colour", "<table bgcolor=white style=\"background: black\"><tr><td>x</td></tr></table>",
       "<div style=\"background-color: white; background: black\"><div>x</div></div>"},
      {"alignment outside the plain set", "<table align=middle><tr><td align=char>x</td></tr></table>",
       "<div><div>x</div></div>"},
      {"table in a link", "<a href=\"https://x.test/\"><table><tr><td>go</td></tr></table></a>",
       "<a href=\"https://x.test/\" title=\"https://x.test/\"><div><div>go</div></div></a>"},
      {"nested layout tables", "<table><tr><td><table bgcolor=red><tr><td>in</td></tr></table></td></tr></table>",
       "<div><div><div style=\"background-color: red\"><div>in</div></div></div></div>"},
      {"data table in a layout cell", "<table><tr><td><table><tr><td>a</td><td>b</td></tr></table></td></tr></table>",
       "<div><div><table><tbody><tr><td>a</td><td>b</td></tr></tbody></table></div></div>"},
      {"layout table in a data cell", "<table><tr><td>k</td><td><table><tr><td>v</td></tr></table></td></tr></table>",
       "<table><tbody><tr><td>k</td><td><div><div>v</div></div></td></tr></tbody></table>"},
  };
  for (const FlatCase& c : cases) {
    const SanitizedHTML out = display(c.input);
    EXPECT_EQ(out.html, c.expected) << c.name;
    expectFlatReadsBack(out.html, c.name);
    // Flattening must keep every word, link target and image source of the raw form, in the same
    // order.
    EXPECT_EQ(readableParts(out.html), readableParts(clean(c.input).html)) << c.name;
    // The raw form keeps every table.
    EXPECT_TRUE(hasTableTags(clean(c.input).html)) << c.name;
  }
}

// Expected strings are unused. Any second cell, even only in the head or foot, or any rowspan
// other than 1 keeps the table. " +3px" is read the way a browser reads it, as 3.
TEST(HTMLFlatten, TablesWithColumnsOrSpannedRowsStayTables) {
  const FlatCase cases[] = {
      {"two cells", "<table><tr><td>a</td><td>b</td></tr></table>", ""},
      {"heading and cell", "<table><tr><th>k</th><td>v</td></tr></table>", ""},
      {"columns only in the head", "<table><thead><tr><th>a</th><th>b</th></tr></thead><tr><td>x</td></tr></table>", ""},
      {"columns only in the foot", "<table><tr><td>x</td></tr><tfoot><tr><td>a</td><td>b</td></tr></tfoot></table>", ""},
      {"row span", "<table><tr><td rowspan=2>a</td></tr><tr><td>b</td></tr></table>", ""},
      {"row span to the end", "<table><tr><td rowspan=0>a</td></tr><tr><td>b</td></tr></table>", ""},
      {"row span as a browser reads it", "<table><tr><td rowspan=\" +3px\">a</td></tr><tr><td>b</td></tr></table>", ""},
      // A block would end the paragraph the parser left the table in, and read back as another tree.
      {"table in a paragraph", "<p>a<table><tr><td>x</td></tr></table>b</p>", ""},
  };
  for (const FlatCase& c : cases) {
    const SanitizedHTML out = display(c.input);
    // The flattened output must equal the raw output exactly: the table is left untouched.
    EXPECT_EQ(out.html, clean(c.input).html) << c.name;
    EXPECT_NE(out.html.find("<table>"), std::string::npos) << c.name;
    expectFlatReadsBack(out.html, c.name);
  }
}

TEST(HTMLFlatten, NewsletterKeepsItsContentColoursImagesAndLinks) {
  const std::vector<Attachment> attachments = {
      {.Filename = "logo.png", .ContentType = "image/png", .ContentID = "logo@x", .Data = kPNG}};
  // The message has a 100% outer table holding a 600-px table. The first row shows the cid logo,
  // and eight story rows each hold a heading, a linked data GIF, text and a remote image.
  std::string html =
      "<!DOCTYPE html><html><head><style>td{padding:0}</style></head><body>\n"
      "<table width=\"100%\" bgcolor=\"#F4F4F4\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n"
      " <tr>\n  <td align=\"center\" valign=\"top\">\n"
      "   <table width=\"600\" bgcolor=\"#ffffff\" style=\"border: 1px solid #ddd\" cellpadding=\"0\">\n"
      "    <tr><td><img src=\"cid:logo@x\" width=\"600\" alt=\"Logo\"></td></tr>\n";
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    html += "    <tr bgcolor=\"#EEEEEE\">\n     <td style=\"padding: 10px\" align=\"left\">\n"
            "      <h2>Story " + n + "</h2>\n"
            "      <a href=\"https://news.test/" + n + "\"><img src=\"data:image/gif;base64,R0lGODlh" + n + "\"></a>\n"
            "      <p>Text of story " + n + " with <b>bold</b> words.</p>\n"
            "      <img src=\"https://img.test/" + n + ".png\">\n"
            "     </td>\n    </tr>\n";
  }
  html += "   </table>\n  </td>\n </tr>\n</table>\n</body></html>";
  // Only story 3's remote image is in the map.
  const RemoteImages loaded = {{"https://img.test/3.png", {"image/png", kPNG}}};

  // The test runs once with no map and once with the map. In both runs the flat and raw forms must
  // agree on readable parts, the reported remote images and hasContent.
  for (const RemoteImages* remote : {static_cast<const RemoteImages*>(nullptr), &loaded}) {
    const SanitizedHTML flat = display(html, &attachments, remote);
    const SanitizedHTML tables = clean(html, &attachments, remote);
    EXPECT_FALSE(hasTableTags(flat.html)) << flat.html;
    EXPECT_TRUE(hasTableTags(tables.html));
    EXPECT_EQ(readableParts(flat.html), readableParts(tables.html));
    EXPECT_EQ(flat.remoteImages, tables.remoteImages);
    // All eight story images are reported even in the run where story 3's image is loaded, because
    // the list names every remote image found, not just the blocked ones.
    EXPECT_EQ(flat.remoteImages.size(), 8U);
    EXPECT_EQ(flat.hasContent, tables.hasContent);
    // The outer cell's align centred the 600 px table, not the text: it goes.
    EXPECT_EQ(flat.html.find("align=\"center\""), std::string::npos);
    // Each kept string shows a part that must survive flattening. The colour from bgcolor comes
    // first, lowered, followed by the table's or cell's own filtered style. A cell's align="left"
    // survives.
    for (const char* kept : {"<div style=\"background-color: #f4f4f4\">",
                             "<div style=\"background-color: #ffffff; border: 1px solid #ddd\">",
                             "<div align=\"left\" style=\"background-color: #eeeeee; padding: 10px\">",
                             "<h2>Story 7</h2>", "<a href=\"https://news.test/7\" title=", "alt=\"Logo\""}) {
      EXPECT_NE(flat.html.find(kept), std::string::npos) << kept << "\n" << flat.html;
    }
    expectFlatReadsBack(flat.html, "newsletter");
  }
  const std::string shown = display(html, &attachments, &loaded).html;
  EXPECT_NE(shown.find("data:image/png;base64," + base::base64Encode(kPNG)), std::string::npos);
  // The loaded image is replaced by its bytes and the unloaded ones are removed, so no img.test
  // URL is left.
  EXPECT_EQ(shown.find("img.test"), std::string::npos);
}

TEST(HTMLFlatten, HostileBackgroundColoursBecomeAPlainColourOrNothing) {
  struct ColourCase {
    std::string attribute;  // as written in the cell's tag
    std::string colour;     // the background carried, or empty
  };
  // Only one plain colour is carried: a word, #rgb, #rrggbb, or six hex digits given without "#",
  // trimmed and lowered. Entities are decoded first, so r&#101;d gives red. With bgcolor=#fff
  // onload=alert(1) unquoted, onload is a separate attribute: the colour stays and onload goes.
  // Escapes, functions, two words, four or wrong hex digits, control bytes, empty, missing and
  // over-long values give nothing.
  const ColourCase cases[] = {
      {"bgcolor=\"red;background:url(http://x.test/a.png)\"", ""},
      {"bgcolor=\"expression(alert(1))\"", ""},
      {"bgcolor='#fff\" onload=\"alert(1)'", ""},
      {"bgcolor=#fff onload=alert(1)", "#fff"},
      {"bgcolor=\"javascript:alert(1)\"", ""},
      {"bgcolor=\"\\72 ed\"", ""},
      {"bgcolor=\"r&#101;d\"", "red"},
      {"bgcolor=\"RED blue\"", ""},
      {"bgcolor=\"rgb(1,2,3)\"", ""},
      {"bgcolor=\"#ffff\"", ""},
      {"bgcolor=\"#ggg\"", ""},
      {"bgcolor=\"12345z\"", ""},
      {"bgcolor=\"red\x01\"", ""},
      {"bgcolor=\"  #ABC \"", "#abc"},
      {"bgcolor=\"ffffff\"", "#ffffff"},
      {"bgcolor=\"\"", ""},
      {"bgcolor", ""},
      {"bgcolor=\"" + std::string(100000, 'a') + "\"", ""},
      {"bgcolor=\"#" + std::string(100000, 'f') + "\"", ""},
  };
  for (const ColourCase& c : cases) {
    const std::string input = "<table><tr><td " + c.attribute + ">x</td></tr></table>";
    const std::string out = display(input).html;
    const std::string style = c.colour.empty() ? "" : " style=\"background-color: " + c.colour + "\"";
    EXPECT_EQ(out, "<div><div" + style + ">x</div></div>") << c.attribute.substr(0, 80);
    // "aaaa" and "fffffff" check that nothing of the 100,000-character values is carried. Seven
    // f's cannot appear in a valid "#ffffff".
    for (const char* bad : {"url", "expression", "onload", "javascript", "aaaa", "fffffff"}) {
      EXPECT_EQ(lower(out).find(bad), std::string::npos) << c.attribute.substr(0, 80);
    }
    expectFlatReadsBack(out, c.attribute.substr(0, 80));
  }
}

TEST(HTMLFlatten, TablesStayUnlessAsked) {
  const std::string html = "<table bgcolor=red width=10><tr><td>a</td></tr></table>";
  // The raw form keeps bgcolor and width, and gains the tbody the parser adds.
  EXPECT_EQ(clean(html).html, "<table bgcolor=\"red\" width=\"10\"><tbody><tr><td>a</td></tr></tbody></table>");
  EXPECT_EQ(sanitizeHTML({.html = html, .flattenLayoutTables = false}).html, clean(html).html);
  // Flattened, bgcolor becomes a style, width goes, and the row and cell become one inner div.
  EXPECT_EQ(display(html).html, "<div style=\"background-color: red\"><div>a</div></div>");
}

TEST(HTMLFlatten, DeepAndBrokenNestingStaysBalancedAndBounded) {
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct DeepCase {
    const char* name;
    std::string input;
    bool tablesLeft;
  };
  // tablesLeft is true only for tables that flattening must keep: those inside paragraphs and
  // those with two columns. All other nests must lose every table tag.
  const DeepCase cases[] = {
      {"closed", repeat("<table><tr><td>", 5000) + "bottom" + repeat("</td></tr></table>", 5000), false},
      {"unclosed", repeat("<table><tr><td>", 5000) + "bottom", false},
      {"cells without rows", repeat("<table><td>", 5000) + "bottom", false},
      {"captions", repeat("<table><caption>", 3000) + "bottom", false},
      {"in links", repeat("<a href=\"https://x.test/\"><table><tr><td>", 2000) + "bottom", false},
      {"between blocks", repeat("<div><table><tr><td><b>", 3000) + "bottom", false},
      {"stray parts", "<tr><td>a</td></tr><td>b</td><th>c" + repeat("</table></tr><caption><col>", 50) +
                          repeat("<table><tr><td>x</td></tr><tr><td>", 2000) + "bottom", false},
      {"in paragraphs", repeat("<p><table><tr><td>", 2000) + "bottom", true},
      {"columns and layout", repeat("<table><tr><td>k</td><td><table><tr><td>", 2000) + "bottom", true},
  };
  for (const DeepCase& c : cases) {
    const std::string out = display(c.input).html;
    EXPECT_NE(out.find("bottom"), std::string::npos) << c.name;
    EXPECT_EQ(hasTableTags(out), c.tablesLeft) << c.name << "\n" << out.substr(0, 2000);
    // However deep the input, the output read back must nest no more than 100 elements below body,
    // and "bottom" must still be there.
    EXPECT_LE(elementDepth(out), 100) << c.name;
    expectFlatReadsBack(out, c.name);
  }
}

TEST(HTMLFlatten, HostileMarkupStaysInertWhenFlattened) {
  for (const Case& c : hostileCases()) {
    // kept is not checked, because flattening rewrites the markup those strings describe. dropped,
    // inertness and reading back still hold.
    const SanitizedHTML out = display(c.input);
    for (const std::string& s : c.dropped) EXPECT_EQ(lower(out.html).find(s), std::string::npos) << c.name << ": " << s;
    expectFlatReadsBack(out.html, c.name);
    // Flattening must not change which remote images are reported.
    EXPECT_EQ(out.remoteImages, clean(c.input).remoteImages) << c.name;
  }
}

// Long runs without a place to break get a zero-width space every kLongWordRun characters: never inside a
// character, not in CJK text (which breaks anywhere), and counted across the pieces of text.
TEST(LongWords, BreaksComeEveryRunOfCharactersWithoutAPlaceToBreak) {
  const std::string zw = "\xE2\x80\x8B";
  const std::size_t n = app::kLongWordRun;
  const std::string e = "\xC3\xA9";      // é, two bytes
  const std::string han = "\xE4\xB8\xAD";  // a CJK character
  auto times = [](const std::string& s, std::size_t k) {
    std::string out;
    for (std::size_t i = 0; i < k; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Characters are counted, not bytes: n+2 é's (two bytes each) break after n of them. A lone 0xFF
  // counts as one. In a cut-short E4 B8, the E4 is the nth character and the break falls before
  // B8. A four-byte emoji is the nth character and is kept whole before the break.
  const std::vector<Case> cases{
      {"short words", "a few short words", "a few short words"},
      {"exactly one run", std::string(n - 1, 'w'), std::string(n - 1, 'w')},
      {"one over", std::string(n + 1, 'w'), std::string(n, 'w') + zw + "w"},
      {"spaces end a run", std::string(n - 1, 'w') + " " + std::string(n - 1, 'w'),
       std::string(n - 1, 'w') + " " + std::string(n - 1, 'w')},
      {"two-byte letters stay whole", times(e, n + 2), times(e, n) + zw + times(e, 2)},
      {"CJK text breaks by itself", times(han, 3 * n), times(han, 3 * n)},
      {"broken bytes count one each", std::string(n + 1, '\xFF'), std::string(n, '\xFF') + zw + "\xFF"},
      {"a character cut short is broken bytes", std::string(n - 1, 'w') + "\xE4\xB8",
       std::string(n - 1, 'w') + "\xE4" + zw + "\xB8"},
      {"a four-byte character stays whole", std::string(n - 1, 'w') + "\xF0\x9F\x98\x80x",
       std::string(n - 1, 'w') + "\xF0\x9F\x98\x80" + zw + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // run is passed by reference and holds the length of the current unbroken run. Each case
    // starts it from 0.
    std::size_t run = 0;
    EXPECT_EQ(app::breakLongWords(c.text, run), c.want);
  }
  // The run goes on from one call to the next.
  std::size_t run = 0;
  EXPECT_EQ(app::breakLongWords(std::string(n - 10, 'a'), run), std::string(n - 10, 'a'));
  // n-10 a's leave run at n-10. The next ten b's reach n, so a break goes in, and the last ten b's
  // start a new run of 10.
  EXPECT_EQ(app::breakLongWords(std::string(20, 'b'), run), std::string(10, 'b') + zw + std::string(10, 'b'));
  EXPECT_EQ(run, 10U);
}

// A stranger's endless word, even cut into elements, reaches the display with places to break; the plain
// sanitised form and link targets keep the text as written.
TEST(LongWords, TheDisplayFormBreaksThemAcrossElements) {
  const std::string zw = "\xE2\x80\x8B";
  std::string word;
  // Each w is its own text node, so only a run counted across nodes reaches kLongWordRun.
  for (int i = 0; i < 2000; ++i) word += "<span>w</span>";
  const std::string href = "https://x.example/" + std::string(300, 'p');
  const std::string html = "<p>" + word + "</p><p><a href=\"" + href + "\">" + href + "</a></p>";
  app::Message m;
  m.HTML = html;
  const std::string shown = app::makeDisplayHTML(m, nullptr).html;
  std::size_t breaks = 0;
  for (std::size_t at = shown.find(zw); at != std::string::npos; at = shown.find(zw, at + 1)) ++breaks;
  // 2000 single-letter spans give 2000/kLongWordRun breaks. The link text, 18 characters of prefix
  // plus 300 p's, is counted as one run of 318 characters, so its slashes and dot are not places
  // to break.
  EXPECT_EQ(breaks, 2000 / app::kLongWordRun + (href.size() / app::kLongWordRun));
  // The href attribute keeps the URL exactly as written, and only the shown text is broken.
  EXPECT_NE(shown.find("href=\"" + href + "\""), std::string::npos);
  // The raw sanitised form adds no breaks at all.
  EXPECT_EQ(clean(html).html.find(zw), std::string::npos);
}

}  // namespace
