// The parser's options and the small accessors over its tree.
#include "app/html_tree.h"

#include <cstdint>
#include <cstdlib>

namespace app {

namespace {

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kSmallest = 16;

// Every block starts with a header that tells its class (kLarge for heap blocks); 16 bytes keep the block
// aligned for any type.
constexpr std::uint32_t kLarge = 0xffffffff;
struct alignas(16) Header {
  std::uint32_t sizeClass;
};
static_assert(sizeof(Header) == 16);

int classFor(std::size_t size) {
  int c = 0;
  for (std::size_t capacity = kSmallest; capacity < size; capacity *= 2) ++c;
  return c;
}

}  // namespace

struct ParsePool::Large {
  Large* prev;
  Large* next;
  alignas(16) Header header;
};

ParsePool::~ParsePool() {
  for (void* chunk : chunks_) std::free(chunk);
  for (Large* l = large_; l != nullptr;) {
    Large* next = l->next;
    std::free(l);
    l = next;
  }
}

void* ParsePool::carve(int sizeClass) {
  const std::size_t bytes = sizeof(Header) + (kSmallest << sizeClass);
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    void* chunk = std::malloc(kChunkBytes);
    if (chunk == nullptr) std::abort();  // as the parser's own allocator does on exhaustion
    chunks_.push_back(chunk);
    next_ = static_cast<char*>(chunk);
    end_ = next_ + kChunkBytes;
  }
  auto* header = reinterpret_cast<Header*>(next_);
  next_ += bytes;
  header->sizeClass = static_cast<std::uint32_t>(sizeClass);
  return header + 1;
}

void* ParsePool::allocate(void* userdata, std::size_t size) {
  auto* pool = static_cast<ParsePool*>(userdata);
  const int sizeClass = classFor(size);
  if (sizeClass < kClasses) {
    if (void* block = pool->free_[sizeClass]; block != nullptr) {
      pool->free_[sizeClass] = *static_cast<void**>(block);
      return block;
    }
    return pool->carve(sizeClass);
  }
  auto* large = static_cast<Large*>(std::malloc(sizeof(Large) + size));
  if (large == nullptr) std::abort();
  large->prev = nullptr;
  large->next = pool->large_;
  if (pool->large_ != nullptr) pool->large_->prev = large;
  pool->large_ = large;
  large->header.sizeClass = kLarge;
  return &large->header + 1;
}

void ParsePool::deallocate(void* userdata, void* block) {
  if (block == nullptr) return;
  auto* pool = static_cast<ParsePool*>(userdata);
  Header* header = static_cast<Header*>(block) - 1;
  if (header->sizeClass != kLarge) {
    *static_cast<void**>(block) = pool->free_[header->sizeClass];
    pool->free_[header->sizeClass] = block;
    return;
  }
  auto* large = reinterpret_cast<Large*>(reinterpret_cast<char*>(header) - offsetof(Large, header));
  if (large->prev != nullptr) large->prev->next = large->next;
  else pool->large_ = large->next;
  if (large->next != nullptr) large->next->prev = large->prev;
  std::free(large);
}

ParsedHTML::ParsedHTML(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are not used; recording them costs time and memory on hostile input.
  options.max_errors = 0;
  options.allocator = &ParsePool::allocate;
  options.deallocator = &ParsePool::deallocate;
  options.userdata = &pool_;
  // The tree lives in the pool and goes with it: no gumbo_destroy_output walk.
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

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
