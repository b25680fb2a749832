// List times: today, this year, other years, the zero time, and the machine's time zone rather than the
// sender's deciding the day.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/list_time.h"
#include "support/local_zone.h"

namespace {

using testing_support::LocalZone;

base::Time at(int y, unsigned mo, unsigned d, int h, int mi, int offsetHours) {
  return testing_support::wallClock(y, mo, d, h, mi, offsetHours);
}

TEST(FormatListTime, Forms) {
  const LocalZone zone("CST-8");
  const base::Time now = at(2025, 3, 10, 18, 0, 8);
  const std::vector<std::pair<base::Time, std::string>> cases = {
      {at(2025, 3, 10, 9, 5, 8), "09:05"},
      {at(2025, 3, 10, 0, 0, 8), "00:00"},
      {at(2025, 3, 7, 9, 5, 8), "3月7日"},
      {at(2025, 12, 25, 9, 5, 8), "12月25日"},
      {at(2024, 3, 7, 9, 5, 8), "2024/3/7"},
      {at(2025, 3, 9, 23, 59, 8), "3月9日"},
      {base::Time(), ""},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(app::formatListTime(t, now), want) << want;
}

// The sender's offset does not decide the day: both times are read in the machine's zone.
TEST(FormatListTime, LocalZoneNotTheSenders) {
  {
    const LocalZone zone("CST-8");
    const base::Time now = at(2025, 3, 10, 15, 0, 8);
    // Written on 9 March in California, arriving 12:30 on 10 March here.
    EXPECT_EQ(app::formatListTime(at(2025, 3, 9, 20, 30, -8), now), "12:30");
    // Written on New Year's Eve in New York: already the new year here.
    EXPECT_EQ(app::formatListTime(at(2024, 12, 31, 23, 30, -5), at(2025, 1, 1, 15, 0, 8)), "12:30");
    // "Now" handed over in UTC is still today's date here (02:00 on 11 March).
    EXPECT_EQ(app::formatListTime(at(2025, 3, 11, 1, 0, 8), at(2025, 3, 10, 18, 0, 0)), "01:00");
  }
  {
    const LocalZone zone("EST5");
    // The same instants read from New York: 13:00 on 9 March is today there.
    EXPECT_EQ(app::formatListTime(at(2025, 3, 10, 2, 0, 8), at(2025, 3, 9, 20, 0, -5)), "13:00");
    EXPECT_EQ(app::formatListTime(at(2025, 3, 10, 2, 0, 8), at(2025, 3, 10, 20, 0, -5)), "3月9日");
  }
}

}  // namespace
