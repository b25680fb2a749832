// Case-insensitive search without lower-casing the text: it must agree with lower-casing both sides.
#include <gtest/gtest.h>

#include <random>

#include "app/fold_match.h"
#include "base/text.h"

namespace {

bool reference(std::string_view text, std::string_view query) {
  return base::toLower(text).find(base::toLower(query)) != std::string::npos;
}

TEST(FoldedQuery, Table) {
  struct Case {
    std::string text, query;
    bool found;
  };
  const std::vector<Case> cases = {
      {"Invoice for November", "INVOICE", true},
      {"Invoice for November", "voice f", true},
      {"Invoice for November", "invoices", false},
      {"周六一起去爬香山吗？", "香山", true},
      {"周六一起去爬香山吗？", "香山吗？", true},
      {"周六一起去爬香山吗？", "香 山", false},
      {"L'ÉCOLE d'été", "école D'ÉTÉ", true},
      {"ΣΟΦΊΑ", "σοφία", true},
      {"Москва", "МОСКВА", true},
      {"5 \u212A", "5 k", true},  // the Kelvin sign lower-cases to k
      {"\u0130stanbul", "istanbul", true},
      {"Straße", "STRASSE", false},  // simple mapping only: ß is not "ss"
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"xa\xff" "bc", "abc", false},
      {"a\xe5\xa5" "bc", "bc", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::FoldedQuery(c.query).foundIn(c.text), c.found) << c.text << " / " << c.query;
    EXPECT_EQ(reference(c.text, c.query), c.found) << c.text << " / " << c.query;
  }
}

// Random texts over letters whose case forms differ in length and script, broken bytes included.
TEST(FoldedQuery, AgreesWithLowerCasingOnRandomText) {
  const std::vector<std::string> pieces = {"a", "A", "k", "K", "\u212A", "i", "I", "\u0130", "ß", "é", "É", "д", "Д",
                                           "σ", "Σ", "ς", "周", "报", " ", "1", ":", "\xff", "\xb0", "\xe5\xa5", "s", "S"};
  std::mt19937 random(7);
  auto some = [&](std::size_t most) {
    std::string s;
    for (std::size_t n = random() % most; n > 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string text = some(40);
    std::string query = some(4);
    if (round % 2 == 0 && text.size() > 2) {  // often a piece of the text itself, in another case
      const std::size_t from = random() % text.size();
      query = text.substr(from, 1 + random() % 6);
      for (char& c : query) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    }
    ASSERT_EQ(app::FoldedQuery(query).foundIn(text), reference(text, query))
        << base::quoted(text) << " / " << base::quoted(query);
  }
}

}  // namespace
