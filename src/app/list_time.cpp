// List times in local time.
#include "app/list_time.h"

#include <fmt/format.h>

namespace app {

namespace {
// Takes the offset the local zone had at t's own instant, not the offset in force now.
base::Time::Fields localFields(const base::Time& t) { return t.inOffset(base::localOffsetAt(t.unix())).fields(); }
}  // namespace

std::string formatListTime(const base::Time& t, const base::Time& now) {
  if (t.isZero()) return {};
  const base::Time::Fields d = localFields(t);
  const base::Time::Fields today = localFields(now);
  // Dates are not zero-padded but clock times are: 2024-03-07 gives "2024/3/7", and 09:05 today
  // gives "09:05".
  if (d.year != today.year) return fmt::format("{}/{}/{}", d.year, d.month, d.day);
  if (d.month != today.month || d.day != today.day) return fmt::format("{}月{}日", d.month, d.day);
  return fmt::format("{:02d}:{:02d}", d.hour, d.minute);
}

}  // namespace app
