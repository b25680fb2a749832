// Renders the parsed tree as lines of text.
#include "app/html_text.h"

#include <initializer_list>

#include "app/html_tree.h"

namespace app {

namespace {

// Hidden drops an element with everything inside it; Line and Paragraph owe one or two breaks
// before and after it; Cell puts a space before it; Inline adds nothing.
enum class Role : unsigned char { Inline, Hidden, Line, Paragraph, Cell };

const TagTable<Role>& roles() {
  // Built once, on first use. Every tag starts Inline and the lists below overwrite their own
  // tags; names the parser does not know are skipped.
  static const TagTable<Role> table = [] {
    TagTable<Role> t{};
    t.fill(Role::Inline);
    auto mark = [&t](Role value, std::initializer_list<const char*> names) { markTags(t, value, names); };
    mark(Role::Hidden, {"head", "title", "style", "script", "template", "noscript", "noframes", "noembed",
                        "iframe", "object", "embed", "applet", "select", "textarea", "svg", "math", "meta",
                        "link", "base", "audio", "video", "canvas", "map"});
    mark(Role::Line, {"br", "div", "li", "tr", "blockquote", "pre", "table", "ul", "ol", "dl", "dt", "dd",
                      "hr", "section", "article", "header", "footer", "aside", "nav", "main", "address",
                      "center", "figure", "figcaption", "caption", "form", "fieldset", "legend", "details",
                      "summary", "thead", "tbody", "tfoot", "listing", "xmp", "plaintext"});
    mark(Role::Paragraph, {"p", "h1", "h2", "h3", "h4", "h5", "h6"});
    mark(Role::Cell, {"td", "th"});
    return t;
  }();
  return table;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct TextWriter {
  std::string out;
  int pendingBreaks = 0;  // line breaks owed before the next text
  bool pendingSpace = false;
  int preDepth = 0;

  // Owed breaks take the largest asked for, not the sum: </p><div> owes max(2, 1) = 2, one blank
  // line. Before any text has been written, nothing is owed.
  void lineBreak(int count) {
    if (!out.empty() && count > pendingBreaks) pendingBreaks = count;
    pendingSpace = false;
  }

  void put(char c) {
    if (pendingBreaks > 0) {
      // Runs of blank lines shrink to one.
      if (!out.empty()) out.append(pendingBreaks > 2 ? 2U : static_cast<std::size_t>(pendingBreaks), '\n');
      pendingBreaks = 0;
    } else if (pendingSpace) {
      out += ' ';
    }
    pendingSpace = false;
    out += c;
  }

  void text(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      // A no-break space is a space to the reader of plain text.
      if (c == '\xc2' && i + 1 < s.size() && s[i + 1] == '\xa0') {
        put(' ');
        ++i;
      } else if (preDepth > 0 && c == '\n') {
        ++pendingBreaks;
      } else if (preDepth == 0 && isSpace(c)) {
        if (!out.empty() && pendingBreaks == 0) pendingSpace = true;
      } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
        put(c);
      }
    }
  }
};

}  // namespace

std::string htmlToText(std::string_view html) {
  const ParsedHTML parsed(html);
  TextWriter w;
  walkTree(
      parsed.document(),
      [&w](const GumboNode* n) {
        switch (n->type) {
          case GUMBO_NODE_DOCUMENT:
            return true;
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA:
            w.text(n->v.text.text);
            return false;
          case GUMBO_NODE_ELEMENT: {
            const GumboElement& e = n->v.element;
            // Elements of other namespaces, such as inline SVG, give nothing, their children
            // included.
            if (e.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
            const Role role = roles()[e.tag];
            if (role == Role::Hidden) return false;
            // <br> adds to the owed breaks instead of taking the maximum, so two in a row owe two
            // breaks, a blank line.
            if (e.tag == GUMBO_TAG_BR) {
              ++w.pendingBreaks;
              w.pendingSpace = false;
              return false;
            }
            if (role == Role::Line) w.lineBreak(1);
            if (role == Role::Paragraph) w.lineBreak(2);
            // A cell after text on the same line is set off by one space: <td>a</td><td>b</td>
            // gives "a b".
            if (role == Role::Cell && !w.out.empty() && w.pendingBreaks == 0) w.pendingSpace = true;
            // A depth rather than a flag, so leaving an inner <pre> does not end the outer one.
            if (e.tag == GUMBO_TAG_PRE) ++w.preDepth;
            return true;
          }
          default:  // comments and templates
            return false;
        }
      },
      [&w](const GumboNode* n) {
        if (n->type != GUMBO_NODE_ELEMENT) return;
        const Role role = roles()[n->v.element.tag];
        if (role == Role::Line) w.lineBreak(1);
        if (role == Role::Paragraph) w.lineBreak(2);
        if (n->v.element.tag == GUMBO_TAG_PRE) --w.preDepth;
      });
  std::string& out = w.out;
  // Trims ASCII white space written at either end, such as spaces inside <pre> or a decoded
  // no-break space.
  std::size_t end = out.size();
  while (end > 0 && isSpace(out[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && isSpace(out[begin])) ++begin;
  return out.substr(begin, end - begin);
}

}  // namespace app
