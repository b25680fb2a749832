// httpStream against scripted local servers: the byte cap while reading, redirect counts and schemes, the
// address rule on every hop, the request's own headers, and cancellation of a trickling download.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "net/fake_server.h"
#include "net/http_stream.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

// The request line and header lines of one request, read up to the empty line.
struct Request {
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
};

// Reads one request from the peer. The path is the text between the first and second spaces of the
// request line. Header lines are read until an empty line or a bare "\r\n", which shows that
// readLine keeps each line's terminator. Lines without a colon are skipped. A repeated header name
// keeps only its last value. Only leading spaces are trimmed from values, not tabs.
Request readRequest(Peer& p) {
  Request r;
  const std::string first = p.readLine();
  const std::size_t a = first.find(' ');
  const std::size_t b = first.find(' ', a + 1);
  // Example: "GET /img HTTP/1.1" gives a=3 and b=8, so substr(4, 4) is "/img". A request line with
  // fewer than two spaces leaves the path empty.
  if (a != std::string::npos && b != std::string::npos) r.path = first.substr(a + 1, b - a - 1);
  for (std::string line = p.readLine(); !line.empty() && line != "\r\n"; line = p.readLine()) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // The cast to unsigned char keeps tolower defined for bytes above 127, which would be negative
    // as plain char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    // Assigning rather than inserting means a later duplicate header overwrites an earlier one.
    r.headers[name] = value;
  }
  return r;
}

// Builds a complete 200 reply whose Content-Length always equals the body size. Connection: close
// lets the server end after one reply.
std::string ok(const std::string& body, const std::string& type = "image/png") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The body is always the five bytes "moved", matching the fixed Content-Length 5. Tests can then
// check that a final 3xx reply still hands its body through.
std::string redirect(const std::string& to, int status = 302) {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to +
         "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved";
}

// Every test server here listens on 127.0.0.1, so the requests allow loopback unless a test says otherwise.
net::StreamOptions loopbackOptions() {
  net::StreamOptions o;
  o.allowAddress = net::publicOrLoopbackAddresses();
  o.userAgent = "Ostra-Mail/1.0";
  return o;
}

// The response starts as a "not run" failure, so a fetch that never assigned it reads as an error
// rather than an empty success.
struct Collected {
  std::string body;
  base::Result<net::StreamResponse> response;
};

// Runs one httpStream call with a receiver that appends every chunk to the body and always returns
// true, so the stream never stops on the receiver's account. The default context bounds each fetch
// at 10 seconds.
Collected fetch(const std::string& url, const net::StreamOptions& options, base::Context ctx = base::Context().withTimeout(10s)) {
  Collected c{{}, base::fail(base::Error("not run"))};
  net::StreamReceiver receiver;
  receiver.onChunk = [&c](std::string_view piece) {
    c.body += piece;
    return true;
  };
  c.response = net::httpStream(ctx, url, options, receiver);
  return c;
}

std::string base(const FakeServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

TEST(HTTPStream, StopsReadingAtTheCap) {
  constexpr std::size_t kCap = 1000;
  struct Case {
    const char* name;
    std::string reply;
    net::BodyEnd end;
    std::size_t handed;
  };
  // The lengths are 999, 1000 and 1001: one under, equal to and one over the cap.
  const std::string under(kCap - 1, 'u'), exact(kCap, 'e'), over(kCap + 1, 'o');
  auto chunked = [](const std::string& body) {
    char size[32];
    // The chunk size line is hexadecimal, so 1001 bytes become "3e9" and 1000 become "3e8".
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) + "\r\n" +
           body + "\r\n0\r\n\r\n";
  };
  // When Content-Length announces more than the cap, the expected result is Cap with nothing
  // handed over. A chunked body over the cap is expected to hand exactly kCap bytes before Cap. A
  // length too large for any integer must also end as Cap with nothing handed. An understated
  // length ends Complete after 10 bytes, and the extra bytes are ignored.
  const Case cases[] = {
      {"one under", ok(under), net::BodyEnd::Complete, kCap - 1},
      {"exactly the cap", ok(exact), net::BodyEnd::Complete, kCap},
      {"one over, announced", ok(over), net::BodyEnd::Cap, 0},
      {"one over, chunked", chunked(over), net::BodyEnd::Cap, kCap},
      {"exactly the cap, chunked", chunked(exact), net::BodyEnd::Complete, kCap},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nxx", net::BodyEnd::Cap, 0},
      {"length understated", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + over,
       net::BodyEnd::Complete, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server. Capturing c by reference holds because the server lives only
    // for this iteration.
    FakeServer server([&c](Peer& p) {
      readRequest(p);
      p.write(c.reply);
    });
    net::StreamOptions options = loopbackOptions();
    options.maxBytes = kCap;
    const Collected got = fetch(base(server) + "/img", options);
    // An ASSERT failure here ends the whole test, so later cases are not run.
    ASSERT_TRUE(got.response) << got.response.error().message();
    EXPECT_EQ(got.response->end, c.end);
    EXPECT_EQ(got.response->bytes, c.handed);
    EXPECT_EQ(got.body.size(), c.handed);
    EXPECT_EQ(got.response->head.status, 200);
  }
}

// A server whose paths redirect to one another; "/hopN" sends to "/hop(N-1)" and "/hop0" answers.
FakeServer chainServer(std::function<std::string(const std::string& path)> answer) {
  // Each connection reads one request and writes whatever answer returns for its path. The hop
  // chain itself lives in the caller's answer function.
  return FakeServer([answer](Peer& p) { p.write(answer(readRequest(p).path)); });
}

TEST(HTTPStream, RedirectsAreCountedAndTheirSchemesChecked) {
  // The port is known only after the server exists, so it is stored afterwards. It is atomic
  // because the server thread loads it while building Location headers.
  std::atomic<int> port{0};
  FakeServer server = chainServer([&port](const std::string& path) -> std::string {
    const std::string self = "http://127.0.0.1:" + std::to_string(port.load());
    if (path.starts_with("/hop")) {
      // For "/hop5", substr(4) is "5", so n=5.
      const int n = std::stoi(path.substr(4));
      // Odd hops answer 301 and even hops 307, so both statuses are followed. From /hop5 it takes
      // 5 redirects to reach /hop0, which is allowed. /hop6 needs 6, which must fail.
      return n == 0 ? ok("image") : redirect(self + "/hop" + std::to_string(n - 1), n % 2 ? 301 : 307);
    }
    if (path == "/relative") return redirect("hop0");
    if (path == "/loop") return redirect(self + "/loop");
    if (path == "/file") return redirect("file:///etc/passwd");
    if (path == "/ftp") return redirect("ftp://127.0.0.1/x.png");
    if (path == "/javascript") return redirect("javascript:alert(1)");
    if (path == "/data") return redirect("data:image/png;base64,AAAA");
    if (path == "/gopher") return redirect("gopher://127.0.0.1:70/");
    // A 302 with no Location is expected to come back as an ordinary response, not to be followed.
    if (path == "/no-location") return "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  port = server.port();
  struct Case {
    const char* path;
    int status;               // 0: an error
    const char* errorPart;    // in the error's text
  };
  const Case cases[] = {
      {"/hop5", 200, ""},
      {"/relative", 200, ""},
      {"/hop6", 0, "stopped after 5 redirects"},
      {"/loop", 0, "stopped after 5 redirects"},
      {"/file", 0, "redirect to file:///etc/passwd: only http and https are allowed"},
      {"/ftp", 0, "only http and https are allowed"},
      {"/javascript", 0, "only http and https are allowed"},
      {"/data", 0, "only http and https are allowed"},
      {"/gopher", 0, "only http and https are allowed"},
      {"/no-location", 302, ""},
      {"/missing", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Collected got = fetch(base(server) + c.path, loopbackOptions());
    if (c.status == 0) {
      // The message is only evaluated when the assertion fails, that is when a response exists, so
      // dereferencing it is valid there.
      ASSERT_FALSE(got.response) << "status " << got.response->head.status;
      EXPECT_NE(got.response.error().message().find(c.errorPart), std::string::npos) << got.response.error().message();
      // Every error is expected to start with the method and URL.
      EXPECT_TRUE(got.response.error().message().starts_with("GET http")) << got.response.error().message();
      continue;
    }
    ASSERT_TRUE(got.response) << got.response.error().message();
    EXPECT_EQ(got.response->head.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(got.body, "image");
      EXPECT_EQ(got.response->head.url, base(server) + "/hop0");
    } else {
      // For final non-200 replies, the collected body length must match the reported byte count.
      EXPECT_EQ(got.body.size(), got.response->bytes);
    }
  }
  // The first URL's scheme is checked the same way.
  for (const char* url : {"file:///dev/zero", "ftp://127.0.0.1/a", "HTTPX://127.0.0.1/"}) {
    const Collected got = fetch(url, loopbackOptions());
    ASSERT_FALSE(got.response) << url;
    EXPECT_NE(got.response.error().message().find("only http and https"), std::string::npos) << url;
  }
}

TEST(HTTPStream, HTTPSOnlyRefusesPlainHTTPOnEveryHop) {
  std::atomic<int> port{0};
  // The TLS server redirects /down to a plain http URL on its own port. Every other path gets
  // "signed".
  FakeServer tls(
      [&port](Peer& p) {
        const std::string path = readRequest(p).path;
        p.write(path == "/down" ? redirect("http://127.0.0.1:" + std::to_string(port.load()) + "/x") : ok("signed"));
      },
      TestCerts::get().goodServer);
  port = tls.port();
  net::StreamOptions options = loopbackOptions();
  options.httpsOnly = true;
  // The test CA is trusted through extraCAFile so that the good certificate verifies.
  options.extraCAFile = TestCerts::get().caFile;
  const std::string https = "https://127.0.0.1:" + std::to_string(tls.port());

  const Collected good = fetch(https + "/file", options);
  ASSERT_TRUE(good.response) << good.response.error().message();
  EXPECT_EQ(good.body, "signed");

  const Collected downgraded = fetch(https + "/down", options);
  ASSERT_FALSE(downgraded.response);
  EXPECT_NE(downgraded.response.error().message().find("only https is allowed"), std::string::npos)
      << downgraded.response.error().message();

  // A starting URL with plain http is refused by the same "only https" rule as a redirect.
  const Collected plain = fetch("http://127.0.0.1:" + std::to_string(tls.port()) + "/file", options);
  ASSERT_FALSE(plain.response);
  EXPECT_NE(plain.response.error().message().find("only https is allowed"), std::string::npos);
}

// Tries IPv4 first, then IPv6. The port stays zero. Unparsable text records a test failure and
// returns the zeroed storage.
sockaddr_storage parseAddress(const std::string& text) {
  sockaddr_storage s{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  } else {
    ADD_FAILURE() << "bad address " << text;
  }
  return s;
}

TEST(HTTPStream, PublicAddressTable) {
  struct Case {
    const char* address;
    bool isPublic;
  };
  const Case cases[] = {
      {"8.8.8.8", true},           {"1.1.1.1", true},           {"172.32.0.1", true},
      {"100.128.0.1", true},       {"2606:4700:4700::1111", true}, {"::ffff:8.8.8.8", true},
      {"127.0.0.1", false},        {"127.255.255.254", false},  {"10.0.0.1", false},
      {"10.255.255.255", false},   {"172.16.0.1", false},       {"172.31.255.255", false},
      {"192.168.1.1", false},      {"169.254.169.254", false},  {"100.64.0.1", false},
      {"0.0.0.0", false},          {"0.1.2.3", false},          {"224.0.0.1", false},
      {"255.255.255.255", false},  {"240.0.0.1", false},        {"::1", false},
      {"::", false},               {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},      {"fe80::1", false},          {"fc00::1", false},
      {"fd12:3456::1", false},     {"fec0::1", false},          {"ff02::1", false},
      {"64:ff9b::a00:1", false},   {"64:ff9b::808:808", true},  {"2002:7f00:1::1", false},
      {"2002:808:808::1", true},   {"2001:db8::1", false},
  };
  for (const Case& c : cases) {
    const sockaddr_storage s = parseAddress(c.address);
    EXPECT_EQ(net::isPublicAddress(reinterpret_cast<const sockaddr*>(&s)), c.isPublic) << c.address;
  }
}

TEST(HTTPStream, RefusedAddressesAreNeverDialled) {
  FakeServer server([](Peer& p) {
    readRequest(p);
    p.write(ok("secret"));
  });
  const std::string port = std::to_string(server.port());
  net::StreamOptions strict = loopbackOptions();
  // Every case below runs under the public-only rule, so all loopback, private and link-local
  // targets must be refused.
  strict.allowAddress = net::publicAddressesOnly();
  struct Case {
    std::string url;
    net::ConnectRules rules;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", {}},
      {"http://localhost:" + port + "/", {}},
      {"http://[::1]:" + port + "/", {}},
      {"http://0.0.0.0:" + port + "/", {}},
      {"http://2130706433:" + port + "/", {}},  // 127.0.0.1 as one number
      {"http://10.1.2.3:" + port + "/", {}},
      {"http://169.254.169.254:" + port + "/", {}},
      // The name is harmless; the address it leads to is what counts.
      {"http://images.example:" + port + "/", {{"images.example", 0, "127.0.0.1", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    net::StreamOptions options = strict;
    options.connectTo = c.rules;
    const Collected got = fetch(c.url, options, base::Context().withTimeout(5s));
    ASSERT_FALSE(got.response) << "status " << got.response->head.status;
    EXPECT_NE(got.response.error().message().find("is not allowed"), std::string::npos) << got.response.error().message();
  }
  // Zero connections proves that each refusal happened before connect, not after a request was
  // sent.
  EXPECT_EQ(server.connections(), 0);

  // With loopback allowed the same server answers, so the refusals above came from the rule.
  const Collected allowed = fetch("http://127.0.0.1:" + port + "/", loopbackOptions());
  ASSERT_TRUE(allowed.response) << allowed.response.error().message();
  EXPECT_EQ(allowed.body, "secret");
}

TEST(HTTPStream, EveryRedirectHopPassesTheAddressRule) {
  FakeServer inner([](Peer& p) {
    readRequest(p);
    p.write(ok("inside"));
  });
  const int innerPort = inner.port();
  FakeServer outer([innerPort](Peer& p) {
    readRequest(p);
    p.write(redirect("http://127.0.0.1:" + std::to_string(innerPort) + "/"));
  });
  net::StreamOptions options = loopbackOptions();
  // Only the outer server counts as reachable: the hop to the inner one must be stopped.
  const int outerPort = outer.port();
  options.allowAddress = [outerPort](const sockaddr* a) {
    return a->sa_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port) == outerPort;
  };
  const Collected got = fetch(base(outer) + "/", options);
  ASSERT_FALSE(got.response);
  EXPECT_NE(got.response.error().message().find("address 127.0.0.1 is not allowed"), std::string::npos)
      << got.response.error().message();
  // The outer server was reached once, and the redirect target was never dialled.
  EXPECT_EQ(outer.connections(), 1);
  EXPECT_EQ(inner.connections(), 0);
}

TEST(HTTPStream, SendsNoCookieNorRefererAndReportsTheHead) {
  // The handler runs on the server's thread, so the mutex guards seen against the test thread.
  std::mutex mutex;
  std::vector<Request> seen;
  std::atomic<int> port{0};
  FakeServer server([&](Peer& p) {
    Request r = readRequest(p);
    {
      std::lock_guard lock(mutex);
      seen.push_back(r);
    }
    // The redirect sets a cookie. The follow-up request to /end must still carry no Cookie header.
    if (r.path == "/start") {
      p.write("HTTP/1.1 302 Found\r\nSet-Cookie: id=1\r\nLocation: http://127.0.0.1:" + std::to_string(port.load()) +
              "/end\r\nContent-Length: 0\r\n\r\n");
    } else {
      // The mixed-case header name and the padded value test how the head is reported.
      p.write("HTTP/1.1 200 OK\r\ncontent-TYPE: IMAGE/PNG\r\nX-Extra:  spaced  \r\nContent-Length: 2\r\n\r\nok");
    }
  });
  port = server.port();
  net::StreamOptions options = loopbackOptions();
  options.headers = {{"Accept", "image/*"}};
  const Collected got = fetch(base(server) + "/start", options);
  ASSERT_TRUE(got.response) << got.response.error().message();
  // Header lookup ignores the case of the name but keeps the value as sent. Spaces on both sides
  // of " spaced " are expected to be gone.
  EXPECT_EQ(got.response->head.header("Content-Type"), "IMAGE/PNG");
  EXPECT_EQ(got.response->head.header("x-extra"), "spaced");
  EXPECT_EQ(got.response->head.contentLength, 2U);
  EXPECT_EQ(got.response->head.url, base(server) + "/end");
  // Exactly two requests, /start and /end, reached the server.
  ASSERT_EQ(seen.size(), 2U);
  for (const Request& r : seen) {
    EXPECT_EQ(r.headers.count("cookie"), 0U) << r.path;
    EXPECT_EQ(r.headers.count("referer"), 0U) << r.path;
    EXPECT_EQ(r.headers.at("user-agent"), "Ostra-Mail/1.0") << r.path;
    EXPECT_EQ(r.headers.at("accept"), "image/*") << r.path;
  }

  // A header that would smuggle another line is refused before anything is sent.
  options.headers = {{"Accept", "image/*\r\nCookie: x=1"}};
  EXPECT_FALSE(fetch(base(server) + "/end", options).response);
  // The count stays at 2, so the refused header caused no third connection.
  EXPECT_EQ(server.connections(), 2);
}

TEST(HTTPStream, TheReceiverCanDeclineTheBody) {
  FakeServer server([](Peer& p) {
    readRequest(p);
    p.write("HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'));
  });
  std::string body;
  net::StreamReceiver receiver;
  // Declining the head of the 404 must still give a successful result ending in Receiver, with
  // none of the 100000 body bytes handed over.
  receiver.onHead = [](const net::StreamHead& head) { return head.status == 200; };
  receiver.onChunk = [&body](std::string_view piece) {
    body += piece;
    return true;
  };
  auto got = net::httpStream(base::Context().withTimeout(10s), base(server) + "/", loopbackOptions(), receiver);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->end, net::BodyEnd::Receiver);
  EXPECT_EQ(got->head.status, 404);
  EXPECT_EQ(body, "");
}

TEST(HTTPStream, CancellationEndsATricklingDownload) {
  FakeServer server([](Peer& p) {
    readRequest(p);
    // The reply announces 1000000 bytes but sends only five. The readLine then blocks, keeping the
    // download open and unfinished.
    p.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst");
    // Holds the connection until the client goes away.
    p.readLine();
  });
  // withCancel on top of the 30-second limit lets another thread cancel. The limit bounds the test
  // if cancelling fails.
  const base::Context ctx = base::Context().withTimeout(30s).withCancel();
  std::atomic<bool> gotFirst{false};
  net::StreamReceiver receiver;
  receiver.onChunk = [&gotFirst](std::string_view) {
    gotFirst = true;
    return true;
  };
  // Cancelling only after the first chunk makes it land mid-body. The ctx.done() check stops the
  // loop if the context ends some other way first.
  std::thread canceller([&] {
    while (!gotFirst && !ctx.done()) std::this_thread::sleep_for(5ms);
    ctx.cancel();
  });
  auto got = net::httpStream(ctx, base(server) + "/", loopbackOptions(), receiver);
  // The thread is joined before the assertions so that none of them can return while it still uses
  // ctx.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "context canceled");

  // The request's own time limit ends it the same way, as a deadline.
  net::StreamOptions limited = loopbackOptions();
  // The context here has no deadline, so only options.timeout can end the request. The resulting
  // error is expected to read as a context deadline. The empty receiver {} is passed because no
  // chunk handling is needed.
  limited.timeout = 300ms;
  auto timed = net::httpStream(base::Context(), base(server) + "/", limited, {});
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().message(), "context deadline exceeded");
}

}  // namespace
