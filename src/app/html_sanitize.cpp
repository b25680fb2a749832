// Sanitising walks the parser's tree and writes only allow-listed elements and attributes, every attribute
// quoted and escaped and every element closed, so no later HTML reader can build a different tree from it.
#include "app/html_sanitize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <set>
#include <unordered_set>

#include "app/html_tree.h"
#include "base/base64.h"

namespace app {

namespace {

enum class Kind : unsigned char { Unwrap, Drop, Keep, TablePart };

// Emitted elements nest at most this deep; deeper ones give only their text.
constexpr int kMaxDepth = 100;
// Longer values of ordinary attributes are dropped rather than carried.
constexpr std::size_t kMaxAttribute = 1024;
constexpr std::size_t kMaxStyle = 8192;

const TagTable<Kind>& kinds() {
  static const TagTable<Kind> table = [] {
    TagTable<Kind> t{};
    t.fill(Kind::Unwrap);
    auto mark = [&t](Kind value, std::initializer_list<const char*> names) { markTags(t, value, names); };
    mark(Kind::Drop, {"script", "style", "iframe", "frame", "frameset", "noframes", "noembed", "object",
                      "embed", "applet", "param", "form", "input", "button", "select", "option", "optgroup",
                      "textarea", "keygen", "datalist", "output", "meta", "link", "base", "basefont",
                      "template", "title", "head", "noscript", "audio", "video", "source", "track", "canvas",
                      "map", "area", "marquee", "bgsound", "isindex", "menuitem", "svg", "math"});
    mark(Kind::Keep, {"a",   "abbr",   "acronym", "address", "b",      "bdi",        "bdo",     "big",
                      "blockquote",    "br",      "center",  "cite",   "code",       "dd",      "del",
                      "dfn", "div",    "dl",      "dt",      "em",     "font",       "h1",      "h2",
                      "h3",  "h4",     "h5",      "h6",      "hr",     "i",          "img",     "ins",
                      "kbd", "li",     "mark",    "ol",      "p",      "pre",        "q",       "s",
                      "samp", "small", "span",    "strike",  "strong", "sub",        "sup",     "table",
                      "tt",  "u",      "ul",      "var",     "article", "aside",     "footer",  "header",
                      "main", "nav",   "section", "figure",  "figcaption"});
    mark(Kind::TablePart, {"caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "td", "th"});
    return t;
  }();
  return table;
}

bool isVoid(GumboTag tag) { return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_COL; }

// Presentational attributes; src, href and style have rules of their own.
bool plainAttributeAllowed(std::string_view name) {
  static const std::unordered_set<std::string_view> allowed = {
      "title",       "dir",     "lang",    "align", "valign", "width", "height", "bgcolor", "color",
      "border",      "cellpadding", "cellspacing", "colspan", "rowspan", "nowrap", "face", "size",
      "start",       "type",    "value",   "span",  "alt",    "noshade", "clear"};
  return allowed.contains(name);
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lowerASCII(s[i]) != prefix[i]) return false;
  }
  return true;
}

// Text for an element body or a double-quoted attribute; control characters other than tab and line
// break are dropped, so a NUL or an escape byte cannot reach the next reader.
// Bytes that appendEscaped cannot copy as they are.
const std::array<bool, 256>& specialBytes() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n';
    for (unsigned char c : {'&', '<', '>', '"', '\'', '\x7f'}) t[c] = true;
    return t;
  }();
  return table;
}

void appendEscaped(std::string& out, std::string_view text) {
  const std::array<bool, 256>& special = specialBytes();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!special[static_cast<unsigned char>(c)]) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: break;  // other control characters go
    }
  }
  out.append(text, run, text.size() - run);
}

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  appendEscaped(out, value);
  out += '"';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerASCII(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::string_view stripAngles(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return id.substr(1, id.size() - 2);
  return id;
}

std::string dataURI(std::string_view type, std::string_view bytes) {
  std::string uri = "data:";
  uri += type;
  uri += ";base64,";
  uri += base::base64Encode(bytes);
  return uri;
}

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// A data: image in the one shape the reading pane decodes, rebuilt from its parts; empty when the type is
// not a raster type or the payload is not plain Base64.
std::string safeDataImage(std::string_view url) {
  std::string_view rest = url.substr(5);
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return {};
  const std::string meta = lowerASCII(rest.substr(0, comma));
  std::string_view payload = rest.substr(comma + 1);
  static constexpr std::string_view kSuffix = ";base64";
  if (!meta.ends_with(kSuffix)) return {};
  std::string type = meta.substr(0, meta.size() - kSuffix.size());
  if (const std::size_t semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  static const std::set<std::string_view> raster = {"image/png", "image/jpeg", "image/jpg", "image/gif",
                                                    "image/webp", "image/bmp", "image/x-icon",
                                                    "image/vnd.microsoft.icon"};
  if (!raster.contains(type)) return {};
  if (type == "image/jpg") type = "image/jpeg";
  std::string uri = "data:" + type + ";base64,";
  for (char c : payload) {
    if (isSpace(c)) continue;
    if (!isBase64Char(c)) return {};
    uri += c;
  }
  return uri;
}

bool isHTMLElement(const GumboNode* node, GumboTag tag) {
  return node != nullptr && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
         node->v.element.tag == tag;
}

// Rows a cell spans, as a browser reads the attribute: leading digits, else the default of one. Zero spans
// to the end of the row group.
int rowSpan(const GumboElement& cell) {
  const char* value = attributeValue(cell, "rowspan");
  if (value == nullptr) return 1;
  std::string_view v(value);
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  int span = 0;
  bool digits = false;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    digits = true;
    span = std::min(span * 10 + (c - '0'), 1000);
  }
  return digits ? span : 1;
}

bool atMostOneCell(const GumboNode* row) {
  int cells = 0;
  const GumboVector* children = childrenOf(row);
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* cell = static_cast<const GumboNode*>(children->data[i]);
    if (!isHTMLElement(cell, GUMBO_TAG_TD) && !isHTMLElement(cell, GUMBO_TAG_TH)) continue;
    if (++cells > 1 || rowSpan(cell->v.element) != 1) return false;
  }
  return true;
}

// A table whose every row holds at most one cell only stacks its content: it lays a message out rather than
// holding data. Only the table's own rows are read, so deciding every table of a document stays linear.
bool singleColumn(const GumboNode* table) {
  const GumboVector* children = childrenOf(table);
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (isHTMLElement(child, GUMBO_TAG_TR)) {
      if (!atMostOneCell(child)) return false;
      continue;
    }
    if (!isHTMLElement(child, GUMBO_TAG_THEAD) && !isHTMLElement(child, GUMBO_TAG_TBODY) &&
        !isHTMLElement(child, GUMBO_TAG_TFOOT)) {
      continue;
    }
    const GumboVector* rows = childrenOf(child);
    for (unsigned j = 0; j < rows->length; ++j) {
      const auto* row = static_cast<const GumboNode*>(rows->data[j]);
      if (isHTMLElement(row, GUMBO_TAG_TR) && !atMostOneCell(row)) return false;
    }
  }
  return true;
}

bool holdsTable(const GumboNode* node) {
  const GumboVector* children = childrenOf(node);
  for (unsigned i = 0; i < children->length; ++i) {
    if (isHTMLElement(static_cast<const GumboNode*>(children->data[i]), GUMBO_TAG_TABLE)) return true;
  }
  return false;
}

bool allHex(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return hexValue(c) >= 0; });
}

// A bgcolor as a CSS colour in lower case when it plainly is one: #rgb, #rrggbb, six bare hex digits (read
// as #rrggbb, as browsers do) or a name of letters. Anything else is dropped, never carried into a style.
std::string plainColour(const char* attribute) {
  constexpr std::size_t kLongestName = 32;
  if (attribute == nullptr) return {};
  const std::string_view trimmed = trimSpace(attribute);
  if (trimmed.size() > kLongestName) return {};
  const std::string value = lowerASCII(trimmed);
  if (value.starts_with('#') && (value.size() == 4 || value.size() == 7) && allHex(value.substr(1))) return value;
  if (value.size() == 6 && allHex(value)) return '#' + value;
  const bool name = !value.empty() && std::ranges::all_of(value, [](char c) { return c >= 'a' && c <= 'z'; });
  return name ? value : std::string();
}

bool plainAlignment(std::string_view value) {
  return value == "left" || value == "center" || value == "right" || value == "justify";
}

// Walks text by UTF-8 characters (broken bytes count one each), giving each one's length and whether a
// line may break at it, until f returns false.
template <typename F>
void eachCharacter(std::string_view text, F&& f) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U) length = 1;
    }
    char32_t c = lead;
    if (length == 3) {
      c = ((lead & 0x0FU) << 12U) | ((static_cast<unsigned char>(text[i + 1]) & 0x3FU) << 6U) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3FU);
    }
    const bool breaks = (length == 1 && isSpace(static_cast<char>(lead))) || c == 0x200B ||
                        (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
                        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
    if (!f(i, length, breaks)) return;
    i += length;
  }
}

// Moves run on past text and says true when text needs no break; else leaves run as it was.
bool fitsWithoutBreaks(std::string_view text, std::size_t& run) {
  std::size_t moved = run;
  bool fits = true;
  eachCharacter(text, [&](std::size_t, std::size_t, bool breaks) {
    moved = breaks ? 0 : moved + 1;
    fits = moved < kLongWordRun;
    return fits;
  });
  if (fits) run = moved;
  return fits;
}

struct Writer {
  const SanitizeInput& input;
  SanitizedHTML result;
  std::set<std::string> seenRemote;
  std::map<std::string, std::string> inlined;  // image URIs already built, by source URL
  // How the table parts among a frame's children are written.
  enum class Parts : unsigned char { Unwrapped, Kept, Flattened };
  struct Frame {
    const char* closeTag = nullptr;
    Parts tableParts = Parts::Unwrapped;
    // An emitted <p> is open with no table boundary between: a block written here would end it on reading.
    bool inParagraph = false;
  };
  std::vector<Frame> open;
  int depth = 0;
  int linkDepth = 0;
  std::size_t wordRun = 0;  // characters since the text's last place to break
  bool skipPreNewline = false;

  explicit Writer(const SanitizeInput& in) : input(in) {}

  std::string cidImage(std::string_view url) {
    if (input.attachments == nullptr) return {};
    const std::string_view ref = stripAngles(url.substr(4));
    const std::string forms[] = {std::string(ref), percentDecode(ref, false), percentDecode(ref, true)};
    for (const Attachment& a : *input.attachments) {
      const std::string_view id = stripAngles(a.ContentID);
      if (id.empty() || a.Data.empty() || !startsWithNoCase(a.ContentType, "image/")) continue;
      if (id != forms[0] && id != forms[1] && id != forms[2]) continue;
      const std::string_view type = rasterImageType(a.Data);
      return type.empty() ? std::string() : dataURI(type, a.Data);
    }
    return {};
  }

  std::string remoteImage(const std::string& url) {
    if (seenRemote.insert(url).second) result.remoteImages.push_back(url);
    if (input.loaded == nullptr) return {};
    const auto found = input.loaded->find(url);
    if (found == input.loaded->end()) return {};
    const std::string_view type = rasterImageType(found->second.data);
    return type.empty() ? std::string() : dataURI(type, found->second.data);
  }

  // The data URI an img may show for this src, or empty to drop the image.
  std::string imageSource(const char* src) {
    if (src == nullptr) return {};
    const std::string url = normalizeURL(src);
    if (url.starts_with("cid:")) {
      auto [it, fresh] = inlined.try_emplace(url);
      if (fresh) it->second = cidImage(url);
      return it->second;
    }
    if (startsWithNoCase(url, "data:")) return safeDataImage(url);
    if (startsWithNoCase(url, "http:") || startsWithNoCase(url, "https:")) {
      auto [it, fresh] = inlined.try_emplace(url);
      if (fresh) it->second = remoteImage(url);
      return it->second;
    }
    return {};
  }

  bool enterElement(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    if (node->type == GUMBO_NODE_TEMPLATE || element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
    const Kind kind = kinds()[element.tag];
    if (kind == Kind::Drop) return false;
    const Frame parent = open.empty() ? Frame{} : open.back();
    bool keep = kind != Kind::Unwrap;
    bool flatten = false;
    if (kind == Kind::TablePart) {
      // Table rows and cells only exist inside the table that holds them: kept with it, or not at all.
      if (parent.tableParts == Parts::Flattened) return enterFlattenedPart(node);
      keep = parent.tableParts == Parts::Kept;
    } else if (keep && element.tag == GUMBO_TAG_TABLE) {
      flatten = input.flattenLayoutTables && !parent.inParagraph && singleColumn(node);
      // A kept table keeps its rows and cells, a flattened one the blocks of its cells.
      keep = depth + (flatten ? 1 : 3) < kMaxDepth;
    } else if (keep) {
      keep = depth < kMaxDepth;
    }
    if (keep && element.tag == GUMBO_TAG_A && linkDepth > 0) keep = false;

    std::string source;
    std::string href;
    if (keep && element.tag == GUMBO_TAG_IMG) {
      source = imageSource(attributeValue(element, "src"));
      if (source.empty()) return false;
    }
    if (keep && element.tag == GUMBO_TAG_A) {
      const char* value = attributeValue(element, "href");
      if (value != nullptr) href = normalizeURL(value);
      keep = startsWithNoCase(href, "http:") || startsWithNoCase(href, "https:") || startsWithNoCase(href, "mailto:");
    }
    if (!keep) {
      if (isVoid(element.tag)) return false;
      open.push_back({.inParagraph = parent.inParagraph});
      return true;
    }
    if (flatten) {
      openBlock(node);
      open.back().tableParts = Parts::Flattened;
      return true;
    }

    const char* name = gumbo_normalized_tagname(element.tag);
    std::string& out = result.html;
    out += '<';
    out += name;
    if (!source.empty()) {
      appendAttribute(out, "src", source);
      result.hasContent = true;
    }
    if (!href.empty()) {
      appendAttribute(out, "href", href);
      // The target shows on hover whenever the words of the link do not already say it.
      const std::string text = linkText(node);
      if (text != href && "mailto:" + text != href) appendAttribute(out, "title", href);
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view attr = attribute->name;
      const std::string_view value = attribute->value;
      if (attr == "style") {
        if (value.size() > kMaxStyle) continue;
        if (const std::string style = filterStyle(value); !style.empty()) appendAttribute(out, "style", style);
      } else if (plainAttributeAllowed(attr) && value.size() <= kMaxAttribute &&
                 !(element.tag == GUMBO_TAG_A && attr == "title")) {
        appendAttribute(out, attr, value);
      }
    }
    out += '>';
    if (isVoid(element.tag)) return false;
    // A reader drops one line break right after <pre>: this one, so the text's own stays.
    if (element.tag == GUMBO_TAG_PRE) out += '\n';
    open.push_back(keptFrame(element.tag, name, parent));
    ++depth;
    if (element.tag == GUMBO_TAG_A) ++linkDepth;
    return true;
  }

  static Frame keptFrame(GumboTag tag, const char* name, const Frame& parent) {
    switch (tag) {
      case GUMBO_TAG_TABLE:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT:
      case GUMBO_TAG_TR:
      case GUMBO_TAG_COLGROUP:
        return {name, Parts::Kept, false};
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_CAPTION:
        return {name, Parts::Unwrapped, false};
      case GUMBO_TAG_P:
        return {name, Parts::Unwrapped, true};
      default:
        return {name, Parts::Unwrapped, parent.inParagraph};
    }
  }

  // A part of a flattened table: cells and the caption become blocks, row groups and rows give only their
  // content, column definitions go.
  bool enterFlattenedPart(const GumboNode* node) {
    switch (node->v.element.tag) {
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
      case GUMBO_TAG_CAPTION:
        openBlock(node);
        return true;
      case GUMBO_TAG_COLGROUP:
      case GUMBO_TAG_COL:
        return false;
      default:
        open.push_back({.tableParts = Parts::Flattened});
        return true;
    }
  }

  // The block a flattened table or cell is written as: its alignment, its own safe style, and its
  // background colour (a cell's, else its row's) when that is plainly a colour. Sizes and spacing go.
  void openBlock(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    std::string style = plainColour(attributeValue(element, "bgcolor"));
    const bool cell = element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH;
    if (style.empty() && cell && isHTMLElement(node->parent, GUMBO_TAG_TR)) {
      style = plainColour(attributeValue(node->parent->v.element, "bgcolor"));
    }
    if (!style.empty()) style.insert(0, "background-color: ");
    // A table's align places its box, and so does a cell's for the table it holds: as a block's they would
    // centre every line of text inside instead.
    const bool placesABox = element.tag == GUMBO_TAG_TABLE || holdsTable(node);
    std::string& out = result.html;
    out += "<div";
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view attr = attribute->name;
      const std::string_view value = attribute->value;
      if (attr == "align") {
        if (placesABox) continue;
        const std::string alignment = lowerASCII(trimSpace(value));
        if (plainAlignment(alignment)) appendAttribute(out, attr, alignment);
      } else if ((attr == "dir" || attr == "lang" || attr == "title") && value.size() <= kMaxAttribute) {
        appendAttribute(out, attr, value);
      } else if (attr == "style" && value.size() <= kMaxStyle) {
        if (const std::string own = filterStyle(value); !own.empty()) style += style.empty() ? own : "; " + own;
      }
    }
    if (!style.empty()) appendAttribute(out, "style", style);
    out += '>';
    open.push_back({"div"});
    ++depth;
  }

  static std::string linkText(const GumboNode* link) {
    std::string text;
    walkTree(
        link,
        [&text](const GumboNode* n) {
          if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) text += n->v.text.text;
          return n->type == GUMBO_NODE_ELEMENT;
        },
        [](const GumboNode*) {});
    return std::string(trimSpace(text));
  }

  bool enter(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        open.push_back({});
        return true;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        return enterElement(node);
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        // The run goes on across elements: tags between the letters do not give the line a place to break.
        if (input.breakLongWords && !fitsWithoutBreaks(node->v.text.text, wordRun)) {
          appendEscaped(result.html, breakLongWords(node->v.text.text, wordRun));
        } else {
          appendEscaped(result.html, node->v.text.text);
        }
        if (node->type == GUMBO_NODE_TEXT) result.hasContent = true;
        return false;
      default:  // comments and CDATA go
        return false;
    }
  }

  void leave(const GumboNode* node) {
    const Frame frame = open.back();
    open.pop_back();
    if (frame.closeTag == nullptr) return;
    result.html += "</";
    result.html += frame.closeTag;
    result.html += '>';
    --depth;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A) --linkDepth;
  }
};

}  // namespace

std::string normalizeURL(std::string_view value) {
  auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!value.empty() && edge(value.front())) value.remove_prefix(1);
  while (!value.empty() && edge(value.back())) value.remove_suffix(1);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

SanitizedHTML sanitizeHTML(const SanitizeInput& input) {
  const ParsedHTML parsed(input.html);
  Writer writer(input);
  walkTree(
      parsed.document(), [&writer](const GumboNode* n) { return writer.enter(n); },
      [&writer](const GumboNode* n) { writer.leave(n); });
  // A reader skips white space before the first element, so keeping it would read back differently.
  std::string& html = writer.result.html;
  const std::string_view kept = trimSpace(html);
  if (kept.size() != html.size()) html = std::string(kept);
  return std::move(writer.result);
}

std::string breakLongWords(std::string_view text, std::size_t& run) {
  std::string out;
  out.reserve(text.size() + text.size() / kLongWordRun * 3);
  eachCharacter(text, [&](std::size_t at, std::size_t length, bool breaks) {
    out.append(text.substr(at, length));
    if (breaks) {
      run = 0;
    } else if (++run >= kLongWordRun) {
      out += "\xE2\x80\x8B";
      run = 0;
    }
    return true;
  });
  return out;
}

std::vector<std::string> remoteImageURLs(std::string_view html) { return sanitizeHTML({.html = html}).remoteImages; }

std::string_view rasterImageType(std::string_view b) {
  auto has = [b](std::size_t at, std::string_view magic) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
  if (has(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (has(0, "\xff\xd8\xff")) return "image/jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "image/gif";
  if (has(0, "RIFF") && has(8, "WEBP")) return "image/webp";
  if (has(0, "BM") && b.size() >= 26) return "image/bmp";
  if (has(0, std::string_view("\0\0\1\0", 4)) && b.size() >= 22) return "image/x-icon";
  return {};
}

}  // namespace app
