// AresChannel: options shared by every lookup, and a poll loop over c-ares' sockets and a wake pipe.
#include "net/ares_channel.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "net/wake_pipe.h"

namespace net {

using base::Error;
using base::errorf;

AresChannel::~AresChannel() {
  if (channel_) ares_destroy(channel_);
}

Error AresChannel::init(const ResolverOptions& options) {
  static std::once_flag once;
  // The library is set up once per process, before the first channel, and later calls skip it.
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options opts{};
  // Each try waits 2000 ms and a query gets two tries; the flag mask tells c-ares which option
  // fields to read.
  opts.timeout = 2000;
  opts.tries = 2;
  if (int rc = ares_init_options(&channel_, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES); rc != ARES_SUCCESS) {
    // The handle is reset so that the destructor does not destroy a channel that was never made.
    // After a server-list failure, the channel stays set and the destructor frees it.
    channel_ = nullptr;
    return errorf("dns: init resolver: {}", ares_strerror(rc));
  }
  // servers is a comma-separated list; an empty string keeps the resolver configuration that
  // c-ares read from the system.
  if (!options.servers.empty()) {
    if (int rc = ares_set_servers_ports_csv(channel_, options.servers.c_str()); rc != ARES_SUCCESS) {
      return errorf("dns: name servers {}: {}", options.servers, ares_strerror(rc));
    }
  }
  return {};
}

Error AresChannel::run(const base::Context& ctx, const std::function<bool()>& answered) {
  auto wake = WakePipe::create();
  if (!wake) return errorf("dns: {}", wake.error());
  // Declared after the pipe: the handle goes first, waiting for a callback that is writing to it.
  auto subscription = ctx.onCancel([&pipe = *wake] { pipe.wake(); });
  // Checking answered() before the context lets an answer that arrived during the last processing
  // round win over a cancellation.
  while (!answered()) {
    if (Error e = ctx.err(); e) return e;
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> socks{};
    const int mask = ares_getsock(channel_, socks.data(), ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) fds.push_back(pollfd{socks[i], events, 0});
    }
    // The wake pipe goes last, so fds.back() is always the pipe and the socket loop below stops
    // one entry short of it.
    fds.push_back(pollfd{wake->readFd(), POLLIN, 0});
    timeval tv{};
    const timeval* next = ares_timeout(channel_, nullptr, &tv);
    // One millisecond is added so that poll does not wake just before the c-ares timer expires;
    // for example, 1 s and 500300 µs give 1501 ms. Without any pending timer, the wait is 1000 ms.
    long long waitMs = next ? next->tv_sec * 1000LL + next->tv_usec / 1000 + 1 : 1000;
    if (auto left = ctx.remaining()) {
      // Rounding up keeps 0.4 ms of remaining time from becoming a zero wait. The max below keeps
      // a negative value from making poll wait without limit.
      waitMs = std::min<long long>(waitMs, std::chrono::ceil<std::chrono::milliseconds>(*left).count());
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, waitMs)));
    // Both a time-out and a poll failure let c-ares run its timers and retries.
    if (ready <= 0) {
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    // The wake is handled before the sockets; socket events from the same poll are picked up in
    // the next round.
    if (fds.back().revents) {
      wake->drain();
      continue;  // cancellation: the check at the top decides
    }
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      // Errors and hang-ups count as readable so that c-ares reads the socket and sees it failed.
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      if (readable || writable) {
        ares_process_fd(channel_, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }
  return {};
}

}  // namespace net
