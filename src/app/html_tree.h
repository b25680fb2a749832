// A parsed HTML document (an HTML5 parser's tree) and an iterative walk over it, shared by the sanitiser and
// the plain-text rendering so both see exactly the tree a browser would build.
#pragma once

#include <gumbo.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// The parser's memory: small blocks come from size classes carved out of large chunks and are reused once
// freed, larger ones from the heap. Dropping the pool frees the whole tree at once, without walking it; the
// parser's many small, short-lived allocations cost a fraction of what the general heap takes for them.
class ParsePool {
 public:
  ParsePool() = default;
  ~ParsePool();
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;

  static void* allocate(void* pool, std::size_t size);
  static void deallocate(void* pool, void* block);

 private:
  static constexpr int kClasses = 9;  // 16 bytes to 4 KiB, by powers of two
  struct Large;
  void* carve(int sizeClass);

  std::vector<void*> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::array<void*, kClasses> free_{};  // freed blocks of each class, linked through their first bytes
  Large* large_ = nullptr;              // live heap blocks, freed with the pool
};

class ParsedHTML {
 public:
  explicit ParsedHTML(std::string_view html);
  ~ParsedHTML() = default;
  ParsedHTML(const ParsedHTML&) = delete;
  ParsedHTML& operator=(const ParsedHTML&) = delete;

  // The document node; valid as long as this object lives.
  [[nodiscard]] const GumboNode* document() const { return output_->document; }

 private:
  ParsePool pool_;  // holds the whole tree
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
