// WakePipe: pipe2 with both ends non-blocking and close-on-exec.
#include "net/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace net {

base::Result<WakePipe> WakePipe::create() {
  WakePipe pipe;
  if (::pipe2(pipe.fds_.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    const int err = errno;
    // Reset so the destructor of the local closes nothing; errno was saved first because later
    // calls may overwrite it.
    pipe.fds_ = {-1, -1};
    return base::fail(base::errorf("cancellation wake-up pipe: {}", std::strerror(err)));
  }
  return pipe;
}

// The source is left with -1 at both ends, so its destructor closes nothing.
WakePipe::WakePipe(WakePipe&& other) noexcept : fds_(std::exchange(other.fds_, {-1, -1})) {}

WakePipe& WakePipe::operator=(WakePipe&& other) noexcept {
  // Without this check a self-move would close both descriptors and then take back the closed
  // numbers.
  if (this != &other) {
    closeAll();
    fds_ = std::exchange(other.fds_, {-1, -1});
  }
  return *this;
}

WakePipe::~WakePipe() { closeAll(); }

void WakePipe::closeAll() {
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void WakePipe::wake() const {
  if (fds_[1] < 0) return;
  const char byte = 1;
  // The write end is non-blocking, so on a full pipe the write fails at once and is ignored.
  [[maybe_unused]] const auto n = ::write(fds_[1], &byte, 1);  // a full pipe is already awake
}

void WakePipe::drain() const {
  char buffer[64];
  // Stops when read returns 0 or fails (the non-blocking empty pipe), so drain never blocks.
  while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace net
