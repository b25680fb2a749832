// Tests for bytes shared by every copy of the record that holds them.
#include "base/shared_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// SharedBytes sits inside a larger record, so copying the record also copies the SharedBytes.
struct Holder {
  std::string name;
  base::SharedBytes data;
};

TEST(SharedBytes, CopiesOfARecordShareOneBufferAndCompareByContent) {
  std::string big(1 << 20, 'x');
  const char* const original = big.data();
  const Holder first{"a", std::move(big)};
  // Each of the three copies must point at the very same buffer as the original.
  const std::vector<Holder> copies(3, first);
  for (const Holder& h : copies) {
    EXPECT_TRUE(h.data.sharesWith(first.data));
    EXPECT_EQ(h.data.view().data(), first.data.view().data());
  }
  // The bytes were taken over, not copied.
  EXPECT_EQ(first.data.view().data(), original);

  const base::SharedBytes equal(std::string(1 << 20, 'x'));
  EXPECT_FALSE(equal.sharesWith(first.data));
  // Separately built bytes share no buffer, yet compare equal, so equality is decided by content.
  EXPECT_EQ(equal, first.data);
  EXPECT_FALSE(base::SharedBytes("y") == first.data);
}

TEST(SharedBytes, EmptyValuesShareNothingAndReadAsEmpty) {
  const base::SharedBytes none;
  const base::SharedBytes fromEmpty{std::string()};
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none, fromEmpty);
  EXPECT_EQ(none, "");
  // Two empty values report that they share nothing, even though both read as empty.
  EXPECT_FALSE(none.sharesWith(fromEmpty));
  EXPECT_EQ(none.substr(0, 10), "");
}

TEST(SharedBytes, BinaryBytesSurviveWhole) {
  // The explicit length of 16 keeps the embedded zero bytes, which a plain C string would end at.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const base::SharedBytes bytes(png);
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.str(), png);
  EXPECT_EQ(bytes.substr(8, 4), std::string("\0\0\0\r", 4));
}

}  // namespace
