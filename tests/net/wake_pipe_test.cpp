// Without descriptors for a cancellation wake-up pipe, a wait must not start at all: a dial, an SRV
// lookup, a name lookup and an HTTP request each fail with an error rather than run uncancellable.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "net/curl_library.h"
#include "net/http_client.h"
#include "net/probes.h"
#include "net/resolver.h"
#include "net/srv_resolver.h"
#include "net/stream.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DescriptorSqueeze;
using testing_support::SilentNameServer;

// A listening socket that never accepts: the kernel completes connections to it, nothing answers.
class MuteListener final {
 public:
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

const std::string kNoDescriptors = "Too many open files";

// One descriptor left: enough for the socket or the name server query, not for a pipe.
TEST(WakePipe, DialWithoutDescriptorsForThePipeFails) {
  MuteListener listener;
  const base::Context ctx = base::Context().withTimeout(10s);
  base::Result<std::unique_ptr<net::Stream>> stream = base::fail(base::Error("not run"));
  {
    DescriptorSqueeze squeeze(1);
    stream = net::Stream::dial(ctx, "127.0.0.1", listener.port(), 5s);
  }
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message(), "dial tcp 127.0.0.1:" + std::to_string(listener.port()) +
                                          ": cancellation wake-up pipe: " + kNoDescriptors);
}

TEST(WakePipe, LookupsWithoutDescriptorsForThePipeFail) {
  SilentNameServer dns;
  const net::ResolverOptions options{dns.address()};
  const base::Context ctx = base::Context().withTimeout(500ms);
  base::Result<std::vector<net::SRVRecord>> srv = base::fail(base::Error("not run"));
  base::Result<std::vector<net::Endpoint>> host = base::fail(base::Error("not run"));
  {
    DescriptorSqueeze squeeze(1);
    srv = net::lookupSRV(ctx, "imaps", "tcp", "never-answers.test", options);
    host = net::resolveHost(ctx, "mail.never-answers.test", 993, options);
  }
  ASSERT_FALSE(srv.has_value());
  EXPECT_EQ(srv.error().message(),
            "lookup _imaps._tcp.never-answers.test: dns: cancellation wake-up pipe: " + kNoDescriptors);
  ASSERT_FALSE(host.has_value());
  EXPECT_EQ(host.error().message(), "lookup mail.never-answers.test: dns: cancellation wake-up pipe: " + kNoDescriptors);
}

TEST(WakePipe, HTTPRequestWithoutDescriptorsForTheWakeUpFails) {
  ASSERT_TRUE(net::curlLibrary().has_value());  // loaded before the squeeze: loading opens files
  MuteListener listener;
  net::HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  base::Result<net::HTTPResponse> response = base::fail(base::Error("not run"));
  {
    DescriptorSqueeze squeeze(1);
    response = net::httpDo(base::Context().withTimeout(500ms), request, {});
  }
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "http: cancellation wake-up unavailable");
}

}  // namespace
