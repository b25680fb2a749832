// A parsed HTML document (an HTML5 parser's tree) and an iterative walk over it, shared by the sanitiser and
// the plain-text rendering so both see exactly the tree a browser would build.
#pragma once

#include <gumbo.h>

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

class ParsedHTML {
 public:
  explicit ParsedHTML(std::string_view html);
  ~ParsedHTML();
  ParsedHTML(const ParsedHTML&) = delete;
  ParsedHTML& operator=(const ParsedHTML&) = delete;

  // The document node; valid as long as this object lives.
  [[nodiscard]] const GumboNode* document() const { return output_->document; }

 private:
  GumboOutput* output_;
};

// The children of a document, element or template node; none for text and comments.
[[nodiscard]] const GumboVector* childrenOf(const GumboNode* node);

// The value of an attribute (names are lower case), or null.
[[nodiscard]] const char* attributeValue(const GumboElement& element, const char* name);

// A value per known tag, filled by name.
template <class Value>
using TagTable = std::array<Value, GUMBO_TAG_LAST + 1>;

template <class Value>
void markTags(TagTable<Value>& table, Value value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const GumboTag tag = gumbo_tag_enum(name);
    if (tag != GUMBO_TAG_UNKNOWN) table[tag] = value;
  }
}

// Walks the tree depth first without recursion, so a hostile nesting depth cannot exhaust the stack.
// enter(node) returns whether to walk the node's children; leave(node) runs after them, only for nodes
// whose children were walked.
template <class Enter, class Leave>
void walkTree(const GumboNode* root, Enter&& enter, Leave&& leave) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  if (!enter(root)) return;
  stack.emplace_back(root, 0U);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector* children = childrenOf(node);
    if (children == nullptr || next >= children->length) {
      const GumboNode* done = node;
      stack.pop_back();
      leave(done);
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[next++]);
    if (enter(child)) stack.emplace_back(child, 0U);
  }
}

}  // namespace app
