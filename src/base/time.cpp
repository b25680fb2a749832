// Time arithmetic, civil-date conversion and RFC 5322 formatting.
#include "base/time.h"

#include <ctime>
#include <fmt/format.h>

namespace base {

namespace {
constexpr std::int64_t kNanos = 1'000'000'000;

// Rounds toward negative infinity, while / truncates toward zero: for floorDiv(-1500000000,
// kNanos) the division gives -1, the remainder is non-zero and the signs differ, so the result is
// -2, the second that holds the instant.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

int localOffsetAt(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
  std::tm gm{};
  gmtime_s(&gm, &t);
  // mktime reads both structures as local time; giving gm the same DST flag keeps one of them from
  // being shifted by an hour, so their difference is the offset east of UTC in seconds.
  gm.tm_isdst = tm.tm_isdst;
  return static_cast<int>(std::difftime(std::mktime(&tm), std::mktime(&gm)));
#else
  localtime_r(&t, &tm);
  return static_cast<int>(tm.tm_gmtoff);
#endif
}

Time Time::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // The offset is the one in force at the second that holds the instant; floorDiv makes instants
  // before 1970 round down to that second.
  return fromUnixNanos(ns, localOffsetAt(floorDiv(ns, kNanos)));
}

Time Time::fromUnix(std::int64_t seconds, int offsetSeconds) { return fromUnixNanos(seconds * kNanos, offsetSeconds); }

Time Time::fromUnixNanos(std::int64_t nanos, int offsetSeconds) {
  Time t;
  t.nanos_ = nanos;
  t.offset_ = offsetSeconds;
  t.set_ = true;
  return t;
}

std::int64_t Time::unix() const { return set_ ? floorDiv(nanos_, kNanos) : 0; }
std::int64_t Time::unixNanos() const { return set_ ? nanos_ : 0; }

Time Time::add(Duration d) const {
  // The zero time stays zero rather than becoming an instant near the epoch.
  if (!set_) return *this;
  return fromUnixNanos(nanos_ + d.count(), offset_);
}

Time Time::inOffset(int offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

Time::Fields Time::fields() const {
  using namespace std::chrono;
  // Shifting by the offset gives wall-clock seconds, and flooring by whole days keeps secOfDay in
  // 0..86399 even before 1970: local -1 gives day -1 (1969-12-31) and 86399 seconds, so 23:59:59.
  const std::int64_t local = unix() + offset_;
  const sys_days days{std::chrono::days{floorDiv(local, 86400)}};
  const std::int64_t secOfDay = local - floorDiv(local, 86400) * 86400;
  const year_month_day ymd{days};
  const weekday wd{days};
  // c_encoding numbers Sunday 0, so weekday indexes kDays in formatRFC5322 directly.
  return Fields{static_cast<int>(ymd.year()),
                static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())),
                static_cast<int>(secOfDay / 3600),
                static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60),
                static_cast<int>(wd.c_encoding())};
}

std::string formatRFC5322(const Time& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Time::Fields f = t.fields();
  const int off = t.offsetSeconds();
  // Hours and minutes come from the absolute offset and the sign is printed on its own, so -25200
  // prints as -0700 and 19800 as +0530 (19800 / 3600 = 5, 19800 / 60 % 60 = 30).
  const int absOff = off < 0 ? -off : off;
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDays[f.weekday], f.day,
                     kMonths[f.month - 1], f.year, f.hour, f.minute, f.second, off < 0 ? '-' : '+', absOff / 3600,
                     absOff / 60 % 60);
}

}  // namespace base
