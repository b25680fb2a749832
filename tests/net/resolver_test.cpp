// Name and SRV lookups that the name server never answers: they end on the calling thread at the
// context's end, the dial's own time-out or a cancellation, and leave no thread or memory behind.
#include <gtest/gtest.h>

#include <chrono>

#include "net/probes.h"
#include "net/resolver.h"
#include "net/srv_resolver.h"
#include "net/stream.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SilentNameServer;
using testing_support::threadCount;

TEST(Resolver, UnansweredNameEndsAtTheLimitOnTheCallingThread) {
  enum class End { Deadline, Cancel, DialTimeout };
  for (End end : {End::Deadline, End::Cancel, End::DialTimeout}) {
    SCOPED_TRACE(static_cast<int>(end));
    const base::Context outer = base::Context().withTimeout(20s);
    const base::Context ctx = end == End::Deadline ? outer.withTimeout(300ms) : outer.withCancel();
    // Cancel the moment the query reaches the server: the lookup is then surely under way.
    SilentNameServer dns([&] {
      if (end == End::Cancel) ctx.cancel();
    });
    const int threadsBefore = threadCount();
    const auto dialTimeout = end == End::DialTimeout ? 300ms : 10s;
    auto stream = net::Stream::dial(ctx, "mail.never-answers.test", 993, dialTimeout, {dns.address()});
    EXPECT_EQ(threadCount(), threadsBefore);  // no resolver thread left behind
    ASSERT_FALSE(stream.has_value());
    EXPECT_GE(dns.queries(), 1);
    switch (end) {
      case End::Deadline:
        EXPECT_EQ(stream.error().message(), "context deadline exceeded");
        EXPECT_TRUE(base::is(stream.error(), base::ErrDeadlineExceeded()));
        break;
      case End::Cancel: EXPECT_TRUE(base::is(stream.error(), base::ErrCanceled())) << stream.error().message(); break;
      case End::DialTimeout:
        EXPECT_EQ(stream.error().message(), "dial tcp mail.never-answers.test:993: i/o timeout");
        break;
    }
  }
}

TEST(Resolver, LiteralsNeedNoNameServer) {
  SilentNameServer dns;
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto endpoints = net::resolveHost(base::Context().withTimeout(5s), host, 143, {dns.address()});
    ASSERT_TRUE(endpoints.has_value()) << endpoints.error().message();
    ASSERT_EQ(endpoints->size(), 1u);
  }
  EXPECT_EQ(dns.queries(), 0);
}

// A lookup given up at its time limit destroys its channel while the query is still pending; the
// channel's teardown reports that query to the lookup's answer record, which must still exist.
TEST(SRVResolver, LookupAbandonedAtItsLimit) {
  SilentNameServer dns;
  const int threadsBefore = threadCount();
  auto records = net::lookupSRV(base::Context().withTimeout(200ms), "imaps", "tcp", "never-answers.test",
                                {dns.address()});
  ASSERT_FALSE(records.has_value());
  EXPECT_EQ(records.error().message(), "lookup _imaps._tcp.never-answers.test: context deadline exceeded");
  EXPECT_TRUE(base::is(records.error(), base::ErrDeadlineExceeded()));
  EXPECT_GE(dns.queries(), 1);
  EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(SRVResolver, CancelledWhileWaiting) {
  const base::Context ctx = base::Context().withCancel();
  SilentNameServer dns([&] { ctx.cancel(); });
  auto records = net::lookupSRV(ctx, "imap", "tcp", "never-answers.test", {dns.address()});
  ASSERT_FALSE(records.has_value());
  EXPECT_TRUE(base::is(records.error(), base::ErrCanceled())) << records.error().message();
}

}  // namespace
