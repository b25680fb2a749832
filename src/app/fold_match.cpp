// The fold table is built once from base::toLower itself, so this search and the plain "lower-case both
// and compare" agree on every code point.
#include "app/fold_match.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

#include "base/text.h"

namespace app {

namespace {

// Case mappings exist only below this code point (the last cased script ends at U+1E94B).
constexpr char32_t kTableEnd = 0x20000;

struct FoldTable {
  std::unordered_map<char32_t, char32_t> lower;  // x -> lower-case of x, where they differ
  // y -> every x whose lower-case is y, for the y that other code points than y itself become.
  std::unordered_map<char32_t, std::vector<char32_t>> sources;
};

const FoldTable& foldTable() {
  static const FoldTable table = [] {
    std::string all;
    std::vector<char32_t> runes;
    for (char32_t x = 0; x < kTableEnd; ++x) {
      if (x >= 0xD800 && x < 0xE000) continue;
      runes.push_back(x);
      base::appendUtf8(all, x);
    }
    const std::string lowered = base::toLower(all);
    FoldTable t;
    std::size_t pos = 0;
    for (char32_t x : runes) {
      const base::DecodedRune d = base::decodeRune(std::string_view(lowered).substr(pos));
      pos += d.size;
      if (d.rune == x) continue;
      t.lower.emplace(x, d.rune);
      t.sources[d.rune].push_back(x);
    }
    for (auto& [y, from] : t.sources) {
      if (!t.lower.contains(y)) from.push_back(y);
    }
    return t;
  }();
  return table;
}

char32_t lowerRune(char32_t x) {
  if (x < 0x80) return x >= 'A' && x <= 'Z' ? x + 32 : x;
  const FoldTable& t = foldTable();
  const auto found = t.lower.find(x);
  return found == t.lower.end() ? x : found->second;
}

// Every code point whose lower-case is y.
std::vector<char32_t> sourcesOf(char32_t y) {
  const FoldTable& t = foldTable();
  if (const auto found = t.sources.find(y); found != t.sources.end()) return found->second;
  if (lowerRune(y) == y) return {y};
  return {};
}

std::string encode(char32_t rune) {
  std::string s;
  base::appendUtf8(s, rune);
  return s;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A rough share of a byte in mail text, to pick the piece of the query that occurs least often.
double byteShare(unsigned char b) {
  static constexpr std::array<double, 26> kLetters = {
      .082, .015, .028, .043, .127, .022, .020, .061, .070, .0015, .008, .040, .024,
      .067, .075, .019, .001, .060, .063, .091, .028, .010, .024, .0015, .020, .0007};
  if (b >= 'a' && b <= 'z') return kLetters[b - 'a'];
  if (b >= 'A' && b <= 'Z') return kLetters[b - 'A'] / 8;
  if (b == ' ') return .16;
  if (b < 0x80) return .01;
  return .02;  // the first byte of a non-ASCII character
}

// Per code point: the bytes of one Chinese character are not independent of each other.
double shareOf(std::string_view bytes) {
  double share = 1;
  for (char c : bytes) {
    if (!isContinuation(c)) share *= byteShare(static_cast<unsigned char>(c));
  }
  return share;
}

using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

// Finds one needle again and again in one text. Longer needles skip ahead by their length (a Chinese
// word's first byte is in nearly every character of Chinese text, so a scan for it would stop everywhere).
class NeedleScan final {
 public:
  NeedleScan(std::string_view text, const std::string& needle) : text_(text), needle_(needle) {
    if (needle.size() >= 3) searcher_.emplace(needle.begin(), needle.end());
  }
  [[nodiscard]] std::size_t find(std::size_t from) const {
    if (!searcher_ || from >= text_.size()) return text_.find(needle_, from);
#ifdef __GLIBC__
    // glibc's memmem shifts by pairs of bytes, which suits UTF-8 better than single-byte skips.
    const void* hit = ::memmem(text_.data() + from, text_.size() - from, needle_.data(), needle_.size());
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
#else
    const auto found = std::search(text_.begin() + std::ptrdiff_t(from), text_.end(), *searcher_);
    return found == text_.end() ? std::string_view::npos : static_cast<std::size_t>(found - text_.begin());
#endif
  }

 private:
  std::string_view text_;
  const std::string& needle_;
  std::optional<Searcher> searcher_;
};

}  // namespace

FoldedQuery::FoldedQuery(std::string_view query) : lowered_(base::toLower(query)) {
  for (std::size_t i = 0; i < lowered_.size();) {
    const base::DecodedRune d = base::decodeRune(std::string_view(lowered_).substr(i));
    if (!d.valid) {
      plain_ = true;
      return;
    }
    tokens_.push_back(d.rune);
    i += d.size;
  }
  // The anchor is the rarest piece: a run of code points that only match themselves (Chinese, digits,
  // punctuation), searched as bytes, or one cased letter, searched in each of its forms.
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < tokens_.size();) {
    std::vector<char32_t> from = sourcesOf(tokens_[i]);
    if (from.empty()) {  // nothing lower-cases to this code point, so no text contains the query
      needles_.clear();
      return;
    }
    if (from.size() > 1 || from.front() != tokens_[i]) {
      std::vector<std::string> forms;
      double share = 0;
      for (char32_t x : from) share += shareOf(forms.emplace_back(encode(x)));
      if (share < best) best = share, anchorBegin_ = i, anchorEnd_ = i + 1, needles_ = std::move(forms);
      ++i;
      continue;
    }
    std::string run;
    std::size_t end = i;
    for (; end < tokens_.size(); ++end) {
      const std::vector<char32_t> f = sourcesOf(tokens_[end]);
      if (f.size() != 1 || f.front() != tokens_[end]) break;
      base::appendUtf8(run, tokens_[end]);
    }
    if (const double share = shareOf(run); share < best) {
      best = share, anchorBegin_ = i, anchorEnd_ = end, needles_ = {std::move(run)};
    }
    i = end;
  }
}

bool FoldedQuery::foundIn(std::string_view text) const {
  if (lowered_.empty()) return true;
  if (plain_) return base::toLower(text).find(lowered_) != std::string::npos;
  if (needles_.empty()) return false;
  std::vector<NeedleScan> scans;
  std::vector<std::size_t> next;
  for (const std::string& needle : needles_) next.push_back(scans.emplace_back(text, needle).find(0));
  for (;;) {
    const auto j = static_cast<std::size_t>(std::min_element(next.begin(), next.end()) - next.begin());
    if (next[j] == std::string_view::npos) return false;
    if (matchesAround(text, next[j], needles_[j].size())) return true;
    next[j] = scans[j].find(next[j] + 1);
  }
}

// The anchor sits at text[at, at + length): the code points before and after it must lower-case to the
// rest of the query.
bool FoldedQuery::matchesAround(std::string_view text, std::size_t at, std::size_t length) const {
  std::size_t pos = at + length;
  for (std::size_t i = anchorEnd_; i < tokens_.size(); ++i) {
    if (pos >= text.size()) return false;
    const base::DecodedRune d = base::decodeRune(text.substr(pos));
    if (!d.valid || lowerRune(d.rune) != tokens_[i]) return false;
    pos += d.size;
  }
  pos = at;
  for (std::size_t i = anchorBegin_; i > 0; --i) {
    if (pos == 0) return false;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && isContinuation(text[start])) --start;
    const base::DecodedRune d = base::decodeRune(text.substr(start));
    if (!d.valid || d.size != pos - start || lowerRune(d.rune) != tokens_[i - 1]) return false;
    pos = start;
  }
  return true;
}

}  // namespace app
