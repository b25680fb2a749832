// httpDo against scripted servers that fail mid-transfer or answer with no valid status: each is an
// error, never a response with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "net/fake_server.h"
#include "net/http_client.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;

// Reads the request head (up to the empty line).
void readRequest(Peer& p) {
  // The loop stops at the blank line ending the head, or at an empty read, which means the client
  // hung up.
  for (std::string line = p.readLine(); !line.empty() && line != "\r\n"; line = p.readLine()) {
  }
}

TEST(HTTPClient, BrokenTransfersAreErrors) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> script;
  };
  const Case cases[] = {
      {"hangs up at once", [](Peer& p) { p.close(); }},
      {"hangs up mid-head", [](Peer& p) { readRequest(p); p.write("HTTP/1.1 200 OK\r\nContent-Le"); }},
      {"hangs up mid-body",
       [](Peer& p) { readRequest(p); p.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part"); }},
      {"hangs up mid-chunk",
       [](Peer& p) { readRequest(p); p.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\nabc"); }},
      {"status 000", [](Peer& p) { readRequest(p); p.write("HTTP/1.1 000 Nothing\r\nContent-Length: 2\r\n\r\nok"); }},
      {"status 099", [](Peer& p) { readRequest(p); p.write("HTTP/1.1 099 Low\r\nContent-Length: 2\r\n\r\nok"); }},
      {"not HTTP", [](Peer& p) { readRequest(p); p.write("* OK IMAP4rev1 ready\r\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case makes each script face exactly one request.
    FakeServer server(c.script);
    net::HTTPRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc";
    auto response = net::httpDo(base::Context().withTimeout(10s), request, {});
    // A half-read or statusless reply must be an error, and the streamed status is printed only on
    // the failure path.
    ASSERT_FALSE(response.has_value()) << "status " << response->status;
    // Every error starts with the method and URL followed by ": ".
    EXPECT_TRUE(response.error().message().starts_with("GET " + request.url + ": ")) << response.error().message();
  }
}

TEST(HTTPClient, RefusedConnectionIsAnError) {
  int freePort = 0;
  { FakeServer probe([](Peer&) {}); freePort = probe.port(); }
  net::HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(freePort) + "/";
  auto response = net::httpDo(base::Context().withTimeout(10s), request, {});
  ASSERT_FALSE(response.has_value()) << "status " << response->status;
  EXPECT_TRUE(response.error().message().starts_with("GET " + request.url + ": ")) << response.error().message();
}

TEST(HTTPClient, BodyCutAtTheCapIsAResponse) {
  FakeServer server([](Peer& p) {
    readRequest(p);
    p.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
  });
  net::HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  net::HTTPOptions options;
  // The 1000-byte body is cut to its first 10 bytes. It is returned as a 200 response marked
  // truncated, not as an error like a body cut short by the server.
  options.maxBodyBytes = 10;
  auto response = net::httpDo(base::Context().withTimeout(10s), request, options);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->truncated);
  EXPECT_EQ(response->body, std::string(10, 'x'));
}

}  // namespace
