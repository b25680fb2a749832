// List times: today, this year, other years, the zero time, and the machine's time zone rather than the
// sender's deciding the day.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/list_time.h"

namespace {

// Sets the process's time zone for one test and puts the old one back.
class LocalZone final {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// A wall-clock time as written with the given UTC offset.
base::Time at(int y, unsigned mo, unsigned d, int h, int mi, int offsetHours) {
  using namespace std::chrono;
  const sys_days date{year{y} / month{mo} / day{d}};
  const std::int64_t local = duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + mi * 60;
  return base::Time::fromUnix(local - offsetHours * 3600, offsetHours * 3600);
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
