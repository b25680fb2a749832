// Case-insensitive search of long texts without lower-casing them: the query is lower-cased once, and the
// text is only decoded around the places where a rare piece of the query occurs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

class FoldedQuery final {
 public:
  // query is taken as typed; it is lower-cased with the same simple mapping as base::toLower.
  explicit FoldedQuery(std::string_view query);

  [[nodiscard]] bool empty() const { return lowered_.empty(); }
  [[nodiscard]] const std::string& lowered() const { return lowered_; }
  [[nodiscard]] std::size_t runes() const { return tokens_.size(); }
  // Whether base::toLower(text) contains the lower-cased query.
  [[nodiscard]] bool foundIn(std::string_view text) const;

 private:
  [[nodiscard]] bool matchesAround(std::string_view text, std::size_t at, std::size_t length) const;

  std::string lowered_;
  std::vector<char32_t> tokens_;  // the query's code points
  bool plain_ = false;            // the query holds invalid UTF-8: compare lower-cased copies instead
  // The anchor: tokens_[anchorBegin, anchorEnd) occur in a matching text as one of these byte strings.
  std::size_t anchorBegin_ = 0;
  std::size_t anchorEnd_ = 0;
  std::vector<std::string> needles_;
};

}  // namespace app
