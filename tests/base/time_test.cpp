// Time values and RFC 5322 dates.
#include <gtest/gtest.h>

#include "base/time.h"

namespace {

TEST(Time, ZeroValue) {
  const base::Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.cacheSeconds(), 0);
  // Cache seconds of 0 read back as the zero value, not as the epoch.
  EXPECT_TRUE(base::Time::fromCacheSeconds(0).isZero());
  EXPECT_FALSE(base::Time::fromUnix(0).isZero());  // the epoch itself is a time
  EXPECT_EQ(base::Time::fromCacheSeconds(1700000000).unix(), 1700000000);
}

TEST(Time, FormatRFC5322) {
  struct Case {
    std::int64_t unix;
    int offset;
    const char* expected;
  };
  // 1136239445 is 22:04:05 UTC, so +0530 crosses midnight into Tuesday the 3rd, and -1 checks that
  // a time before the epoch falls on the previous day.
  const Case cases[] = {
      {1136239445, -7 * 3600, "Mon, 02 Jan 2006 15:04:05 -0700"},
      {0, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {1709210096, 8 * 3600, "Thu, 29 Feb 2024 20:34:56 +0800"},
      {1136239445, 5 * 3600 + 1800, "Tue, 03 Jan 2006 03:34:05 +0530"},
      {-1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::formatRFC5322(base::Time::fromUnix(c.unix, c.offset)), c.expected);
  }
}

TEST(Time, ArithmeticAndComparison) {
  const base::Time t = base::Time::fromUnix(1000, 3600);
  const base::Time later = t.add(std::chrono::minutes(18));
  EXPECT_EQ(later.unix(), 1000 + 18 * 60);
  EXPECT_TRUE(t.before(later));
  EXPECT_EQ(later.since(t), std::chrono::minutes(18));
  // equal compares only the instant, while == also compares the offset, so the same instant shown
  // in another offset passes one test and fails the other.
  EXPECT_TRUE(t.equal(t.inOffset(0)));
  EXPECT_FALSE(t == t.inOffset(0));
  // Adding a duration to the zero value keeps it zero.
  EXPECT_TRUE(base::Time().add(std::chrono::hours(1)).isZero());
}

}  // namespace
