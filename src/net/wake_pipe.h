// A non-blocking self-pipe that another thread (abort, a cancelled context) writes to so that a poll wakes.
#pragma once

#include <array>

#include "base/error.h"

namespace net {

class WakePipe final {
 public:
  // Fails when the process has no descriptors left: without the pipe a cancellation could not reach
  // the poll, so the caller must not start a wait it could not end.
  [[nodiscard]] static base::Result<WakePipe> create();

  WakePipe() = default;  // empty: wake() does nothing, readFd() is -1
  WakePipe(WakePipe&& other) noexcept;
  WakePipe& operator=(WakePipe&& other) noexcept;
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  // Safe from any thread and from a cancel callback: one write of one byte.
  void wake() const;
  // Reads away every pending wake-up.
  void drain() const;
  [[nodiscard]] int readFd() const { return fds_[0]; }

 private:
  void closeAll();
  std::array<int, 2> fds_{-1, -1};
};

}  // namespace net
