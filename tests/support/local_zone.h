// Tests in a chosen time zone: a guard that sets the process's zone and puts the old one back, and
// wall-clock times written with a given UTC offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/time.h"

namespace testing_support {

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
inline base::Time wallClock(int y, unsigned mo, unsigned d, int h, int mi, int offsetHours) {
  using namespace std::chrono;
  const sys_days date{year{y} / month{mo} / day{d}};
  const std::int64_t local = duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + mi * 60;
  return base::Time::fromUnix(local - offsetHours * 3600, offsetHours * 3600);
}

}  // namespace testing_support
