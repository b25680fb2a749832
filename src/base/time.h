// Wall-clock instants with the UTC offset they were written in; the zero value means "no time".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace base {

class Time final {
 public:
  using Duration = std::chrono::nanoseconds;

  Time() = default;  // the zero time

  [[nodiscard]] static Time now();  // with the machine's local offset
  [[nodiscard]] static Time fromUnix(std::int64_t seconds, int offsetSeconds = 0);
  [[nodiscard]] static Time fromUnixNanos(std::int64_t nanos, int offsetSeconds = 0);
  // Cache columns: 0 is the zero time.
  [[nodiscard]] static Time fromCacheSeconds(std::int64_t seconds) { return seconds == 0 ? Time() : fromUnix(seconds); }

  [[nodiscard]] bool isZero() const { return !set_; }
  [[nodiscard]] std::int64_t unix() const;       // seconds, floor; 0 for the zero time
  [[nodiscard]] std::int64_t unixNanos() const;  // 0 for the zero time
  [[nodiscard]] std::int64_t cacheSeconds() const { return isZero() ? 0 : unix(); }
  [[nodiscard]] int offsetSeconds() const { return offset_; }

  [[nodiscard]] Time add(Duration d) const;
  [[nodiscard]] Time inOffset(int offsetSeconds) const;
  [[nodiscard]] Duration since(const Time& earlier) const { return Duration(unixNanos() - earlier.unixNanos()); }

  // Same instant (offsets may differ).
  [[nodiscard]] bool equal(const Time& other) const { return set_ == other.set_ && nanos_ == other.nanos_; }
  [[nodiscard]] bool before(const Time& other) const { return unixNanos() < other.unixNanos(); }
  [[nodiscard]] bool after(const Time& other) const { return unixNanos() > other.unixNanos(); }
  bool operator==(const Time& other) const = default;  // instant and offset

  // Broken-down fields in the time's own offset.
  struct Fields {
    int year, month, day, hour, minute, second, weekday;  // month 1-12, weekday 0 = Sunday
  };
  [[nodiscard]] Fields fields() const;

 private:
  std::int64_t nanos_ = 0;  // since the Unix epoch
  int offset_ = 0;
  bool set_ = false;
};

// "Mon, 02 Jan 2006 15:04:05 -0700" in the time's own offset.
[[nodiscard]] std::string formatRFC5322(const Time& t);
// The machine's UTC offset at the given instant, in seconds.
[[nodiscard]] int localOffsetAt(std::int64_t unixSeconds);

}  // namespace base
