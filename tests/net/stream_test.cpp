// net::Stream against local scripted servers: plain and TLS I/O, certificate checks, deadlines, abort,
// STARTTLS hygiene and a writer that keeps reading while the peer is busy answering.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "net/fake_server.h"
#include "net/stream.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

std::unique_ptr<net::Stream> dialOK(const base::Context& ctx, int port, const char* host = "127.0.0.1") {
  auto s = net::Stream::dial(ctx, host, port, 5s);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : nullptr;
}

std::string readN(const base::Context& ctx, net::Stream& s, std::size_t n) {
  std::string out;
  while (out.size() < n) {
    char buf[4096];
    auto got = s.read(ctx, buf, std::min(sizeof buf, n - out.size()));
    if (!got) break;
    out.append(buf, *got);
  }
  return out;
}

TEST(Stream, PlainEchoAndEOF) {
  FakeServer server([](Peer& p) {
    const std::string line = p.readLine();
    p.write("echo " + line);
    p.close();
  });
  base::Context ctx = base::Context().withTimeout(10s);
  auto s = dialOK(ctx, server.port());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->isTLS());
  ASSERT_FALSE(s->write(ctx, "hello\r\n"));
  EXPECT_EQ(readN(ctx, *s, 12), "echo hello\r\n");
  char buf[16];
  auto end = s->read(ctx, buf, sizeof buf);
  ASSERT_FALSE(end.has_value());
  EXPECT_TRUE(base::is(end.error(), net::ErrEOF()));
}

TEST(Stream, TLSVerifiesChainAndName) {
  const auto& certs = TestCerts::get();
  struct Case {
    const char* name;
    SSL_CTX* server;
    const char* host;  // the name we dial and verify
    bool trustCA;
    const char* errorPart;  // empty: handshake succeeds
  };
  const Case cases[] = {
      {"trusted CA, DNS name", certs.goodServer, "localhost", true, ""},
      {"trusted CA, IP literal", certs.goodServer, "127.0.0.1", true, ""},
      {"certificate for another host", certs.wrongHost, "localhost", true, "tls: certificate verify failed"},
      {"IP not in certificate", certs.wrongHost, "127.0.0.1", true, "tls: certificate verify failed"},
      {"CA not trusted", certs.goodServer, "localhost", false, "tls: certificate verify failed"},
      {"self-signed", certs.selfSigned, "localhost", true, "tls: certificate verify failed"},
      {"TLS 1.1 only", certs.oldProtocol, "localhost", true, "tls: handshake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([](Peer& p) { p.write("secret greeting\r\n"); }, c.server);
    base::Context ctx = base::Context().withTimeout(10s);
    auto s = dialOK(ctx, server.port(), c.host);
    ASSERT_TRUE(s);
    net::TLSOptions options{c.host, c.trustCA ? certs.caFile : ""};
    const base::Error err = s->startTLS(ctx, options);
    if (*c.errorPart == 0) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_TRUE(s->isTLS());
      EXPECT_EQ(readN(ctx, *s, 17), "secret greeting\r\n");
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.message().find(c.errorPart), std::string::npos) << err.message();
      EXPECT_FALSE(s->isTLS());
    }
  }
}

// Each end computes the binding from its own TLS state: they must agree, a second connection must get
// another value, and where binding is unsafe or impossible the client has none.
TEST(Stream, ChannelBindingMatchesTheServerAndIsPerConnection) {
  const auto& certs = TestCerts::get();
  using Type = net::ChannelBinding::Type;
  struct Case {
    const char* name;
    SSL_CTX* server;  // null: plain connection
    std::optional<Type> type;
    std::size_t size;
  };
  const Case cases[] = {
      {"TLS 1.3", certs.goodServer, Type::TLSExporter, 32},
      {"TLS 1.2 with extended master secret", certs.tls12, Type::TLSUnique, 12},
      {"TLS 1.2 without extended master secret", certs.tls12NoEMS, std::nullopt, 0},
      {"plain", nullptr, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server sends its own value: a length byte, then the bytes.
    FakeServer server(
        [](Peer& p) {
          const std::string binding = testing_support::serverChannelBinding(p);
          p.write(std::string(1, static_cast<char>(binding.size())) + binding);
        },
        c.server);
    std::vector<std::string> seen;
    for (int connection = 0; connection < 2; ++connection) {
      base::Context ctx = base::Context().withTimeout(10s);
      auto s = dialOK(ctx, server.port(), "localhost");
      ASSERT_TRUE(s);
      if (c.server) {
        ASSERT_FALSE(s->startTLS(ctx, {"localhost", certs.caFile}));
      }
      const std::optional<net::ChannelBinding> binding = s->channelBinding();
      const std::string length = readN(ctx, *s, 1);
      ASSERT_EQ(length.size(), 1u);
      const std::string serverValue = readN(ctx, *s, static_cast<unsigned char>(length[0]));
      if (!c.type) {
        EXPECT_FALSE(binding.has_value());
        continue;
      }
      ASSERT_TRUE(binding.has_value());
      EXPECT_EQ(binding->type, *c.type);
      EXPECT_EQ(binding->data.size(), c.size);
      EXPECT_TRUE(binding->data == serverValue) << "the two ends disagree";
      seen.push_back(binding->data);
      s->close();
      EXPECT_FALSE(s->channelBinding().has_value()) << "still bound after close";
    }
    if (c.type) {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_NE(seen[0], seen[1]) << "two connections share a binding";
    }
  }
}

TEST(Stream, StartTLSDiscardsPlaintextSentBeforeHandshake) {
  const auto& certs = TestCerts::get();
  FakeServer server([&](Peer& p) {
    // The reply and an injected line arrive together; the client reads only the first byte before
    // upgrading, the rest must never surface.
    p.write("+* 1 EXISTS injected\r\n");
    if (!p.startTLS(certs.goodServer)) return;
    p.write("after\r\n");
  });
  base::Context ctx = base::Context().withTimeout(10s);
  auto s = dialOK(ctx, server.port(), "localhost");
  ASSERT_TRUE(s);
  EXPECT_EQ(readN(ctx, *s, 1), "+");
  // The injected bytes came in the same segment as the "+", so they wait in our receive buffer now.
  ASSERT_FALSE(s->startTLS(ctx, {"localhost", certs.caFile}));
  EXPECT_EQ(readN(ctx, *s, 7), "after\r\n");
}

// A server that answers implicit TLS in plain text is refused by the handshake at once; its bytes are
// not thrown away as if they had come before a STARTTLS upgrade, which would leave the handshake
// waiting for a reply until the time limit.
TEST(Stream, ImplicitTLSAnsweredInPlainTextFailsAtOnce) {
  std::promise<void> sent;
  FakeServer server([&](Peer& p) {
    p.write("220 mail.example.test ESMTP ready\r\n");
    sent.set_value();
    p.readExact(1 << 20);  // silent until the client gives up
  });
  const base::Context ctx = base::Context().withTimeout(20s);
  auto s = dialOK(ctx, server.port(), "localhost");
  ASSERT_TRUE(s);
  sent.get_future().wait();  // on loopback the bytes are in our receive queue once the write returned
  const base::Error err = s->startTLS(ctx.withTimeout(5s), {"localhost", TestCerts::get().caFile});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("tls: handshake: ")) << err.message();
  EXPECT_FALSE(base::is(err, base::ErrDeadlineExceeded())) << err.message();
}

TEST(Stream, DialErrors) {
  // A port that was just free: bind, note it, close.
  int freePort = 0;
  { FakeServer probe([](Peer&) {}); freePort = probe.port(); }
  base::Context ctx = base::Context().withTimeout(10s);
  auto refused = net::Stream::dial(ctx, "127.0.0.1", freePort, 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "dial tcp 127.0.0.1:" + std::to_string(freePort) + ": connect: Connection refused");

  base::Context expired = base::Context().withTimeout(-1s);
  auto late = net::Stream::dial(expired, "127.0.0.1", freePort, 5s);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(base::is(late.error(), base::ErrDeadlineExceeded()));

  base::Context canceled = base::Context().withCancel();
  canceled.cancel();
  auto gone = net::Stream::dial(canceled, "localhost", freePort, 5s);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::is(gone.error(), base::ErrCanceled()));
}

// A silent server: reads end with the context's error when the deadline passes, when the context is
// cancelled from another thread, and with ErrClosed when the stream is aborted from another thread.
TEST(Stream, BlockedReadEnds) {
  enum class How { Deadline, Cancel, Abort };
  for (How how : {How::Deadline, How::Cancel, How::Abort}) {
    SCOPED_TRACE(static_cast<int>(how));
    FakeServer server([](Peer& p) { p.readLine(); });
    base::Context parent = base::Context().withTimeout(20s);
    base::Context ctx = how == How::Deadline ? parent.withTimeout(100ms) : parent.withCancel();
    auto s = dialOK(parent, server.port());
    ASSERT_TRUE(s);
    std::thread stopper;
    if (how == How::Cancel) stopper = std::thread([&] { std::this_thread::sleep_for(50ms); ctx.cancel(); });
    if (how == How::Abort) stopper = std::thread([&] { std::this_thread::sleep_for(50ms); s->abort(); });
    char buf[8];
    auto r = s->read(ctx, buf, sizeof buf);
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(r.has_value());
    const base::Error& expected = how == How::Deadline ? base::ErrDeadlineExceeded()
                                  : how == How::Cancel ? base::ErrCanceled()
                                                       : net::ErrClosed();
    EXPECT_TRUE(base::is(r.error(), expected)) << r.error().message();
    if (how == How::Abort) {
      EXPECT_TRUE(base::is(s->write(ctx, "x"), net::ErrClosed()));
    }
    s->close();
  }
}

// The server answers with more than the socket buffers hold before it reads our (also large) request.
// A plain writer would block forever; with a read sink the bytes are collected while writing.
TEST(Stream, WriteWithSinkDoesNotDeadlock) {
  const std::size_t size = 8 << 20;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    const auto& certs = TestCerts::get();
    FakeServer server(
        [&](Peer& p) {
          p.write(std::string(size, 'r'));
          const std::string got = p.readExact(size);
          p.write(got == std::string(size, 'w') ? "ok" : "bad");
        },
        tls ? certs.goodServer : nullptr);
    base::Context ctx = base::Context().withTimeout(30s);
    auto s = dialOK(ctx, server.port(), "localhost");
    ASSERT_TRUE(s);
    if (tls) {
      ASSERT_FALSE(s->startTLS(ctx, {"localhost", certs.caFile}));
    }
    std::string sink;
    ASSERT_FALSE(s->write(ctx, std::string(size, 'w'), &sink));
    sink += readN(ctx, *s, size + 2 - sink.size());
    ASSERT_EQ(sink.size(), size + 2);
    EXPECT_EQ(sink.substr(size), "ok");
    EXPECT_EQ(sink.find_first_not_of('r'), size);
  }
}

}  // namespace
