// c-ares channel per lookup, driven by poll so that the context's deadline and cancellation end it.
#include "net/srv_resolver.h"

#include <ares.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

namespace net {

using base::Error;
using base::errorf;
using base::fail;

namespace {

constexpr int kTypeSRV = 33;
constexpr int kClassIN = 1;

struct LookupState {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<SRVRecord> records;
};

void onAnswer(void* arg, int status, int, unsigned char* answer, int length) {
  auto* state = static_cast<LookupState*>(arg);
  state->done = true;
  state->status = status;
  if (status != ARES_SUCCESS) return;
  ares_srv_reply* replies = nullptr;
  state->status = ares_parse_srv_reply(answer, length, &replies);
  for (ares_srv_reply* r = replies; r; r = r->next) {
    std::string target = r->host ? r->host : "";
    if (target.ends_with('.')) target.pop_back();
    state->records.push_back(SRVRecord{target, r->port, r->priority, r->weight});
  }
  if (replies) ares_free_data(replies);
}

// The self-pipe a cancellation writes to, so that poll wakes at once.
class WakePipe final {
 public:
  WakePipe() {
    if (pipe2(fds_.data(), O_NONBLOCK | O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~WakePipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  void wake() const {
    if (fds_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(fds_[1], &byte, 1);
    }
  }
  [[nodiscard]] int readFd() const { return fds_[0]; }

 private:
  std::array<int, 2> fds_{};
};

class Channel final {
 public:
  Channel() = default;
  ~Channel() {
    if (channel_) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  Error init(const ResolverOptions& options) {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options opts{};
    opts.timeout = 2000;
    opts.tries = 2;
    if (int rc = ares_init_options(&channel_, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES); rc != ARES_SUCCESS) {
      channel_ = nullptr;
      return errorf("dns: init resolver: {}", ares_strerror(rc));
    }
    if (!options.servers.empty()) {
      if (int rc = ares_set_servers_ports_csv(channel_, options.servers.c_str()); rc != ARES_SUCCESS) {
        return errorf("dns: name servers {}: {}", options.servers, ares_strerror(rc));
      }
    }
    return {};
  }

  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
};

// Runs the channel until the query answered or the context ended.
Error drive(const base::Context& ctx, ares_channel channel, const LookupState& state) {
  WakePipe wake;
  auto subscription = ctx.onCancel([&wake] { wake.wake(); });
  while (!state.done) {
    if (Error e = ctx.err(); e) return e;
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> socks{};
    const int mask = ares_getsock(channel, socks.data(), ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) fds.push_back(pollfd{socks[i], events, 0});
    }
    fds.push_back(pollfd{wake.readFd(), POLLIN, 0});
    timeval tv{};
    timeval* next = ares_timeout(channel, nullptr, &tv);
    long long waitMs = next ? next->tv_sec * 1000LL + next->tv_usec / 1000 + 1 : 1000;
    if (auto left = ctx.remaining()) {
      waitMs = std::min<long long>(waitMs, std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1);
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max(0LL, waitMs)));
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
      continue;
    }
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      if (readable || writable) {
        ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<SRVRecord>> lookupSRV(const base::Context& ctx, std::string_view service,
                                               std::string_view proto, std::string_view domain,
                                               const ResolverOptions& options) {
  const std::string name = fmt::format("_{}._{}.{}", service, proto, domain);
  Channel channel;
  if (Error e = channel.init(options); e) return fail(e);
  LookupState state;
  ares_query(channel.get(), name.c_str(), kClassIN, kTypeSRV, onAnswer, &state);
  if (Error e = drive(ctx, channel.get(), state); e) return fail(errorf("lookup {}: {}", name, e));
  if (state.status != ARES_SUCCESS) return fail(errorf("lookup {}: {}", name, ares_strerror(state.status)));
  std::vector<SRVRecord> records = std::move(state.records);
  std::stable_sort(records.begin(), records.end(), [](const SRVRecord& a, const SRVRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  return records;
}

}  // namespace net
