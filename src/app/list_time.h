// The time of a list row or reading header, written relative to today in the machine's time zone.
#pragma once

#include <string>

#include "base/time.h"

namespace app {

// "09:05" today, "3月7日" earlier this year, "2025/3/7" in another year; "" for the zero time. Both times
// are taken in the machine's local zone, whatever offset the sender wrote, so a date does not depend on
// where the mail came from.
[[nodiscard]] std::string formatListTime(const base::Time& t, const base::Time& now);

}  // namespace app
