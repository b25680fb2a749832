// The parser's options and the small accessors over its tree.
#include "app/html_tree.h"

namespace app {

ParsedHTML::ParsedHTML(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not used; recording them costs time and memory on hostile input.
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

ParsedHTML::~ParsedHTML() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }

const GumboVector* childrenOf(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

const char* attributeValue(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  return attribute == nullptr ? nullptr : attribute->value;
}

}  // namespace app
