// Small probes for tests of waits and lifetimes: the process's thread count, a name server that never
// answers, and a squeeze on free file descriptors.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Threads of this process right now, from /proc/self/task.
inline int threadCount() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

// A UDP "name server" on 127.0.0.1 that reads every query and never replies. onQuery runs on its thread
// for each query received.
class SilentNameServer final {
 public:
  explicit SilentNameServer(std::function<void()> onQuery = {}) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("udp bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, onQuery = std::move(onQuery)] {
      while (!stopping_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[1500];
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) continue;
        queries_.fetch_add(1);
        if (onQuery) onQuery();
      }
    });
  }
  ~SilentNameServer() {
    stopping_.store(true);
    thread_.join();
    ::close(fd_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // For ResolverOptions::servers.
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int queries() const { return queries_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// While alive, the process can open only `spare` more descriptors: the soft limit is lowered to just
// above the highest descriptor in use and every free number below it is taken. The destructor gives
// them back and restores the limit. Nothing else in the process may open descriptors meanwhile.
class DescriptorSqueeze final {
 public:
  explicit DescriptorSqueeze(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highestOpen() + 64);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit");
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorSqueeze() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorSqueeze(const DescriptorSqueeze&) = delete;
  DescriptorSqueeze& operator=(const DescriptorSqueeze&) = delete;

 private:
  static int highestOpen() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') highest = std::max(highest, std::stoi(entry->d_name));
      }
      ::closedir(dir);
    }
    return highest;
  }
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace testing_support
