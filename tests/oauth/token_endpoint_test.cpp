// The refresh-token form goes to the configured HTTPS token endpoint only: a redirect to anywhere is an
// error and the redirect's target receives nothing; an endpoint without TLS is never contacted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "net/fake_server.h"
#include "oauth/oauth.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

// Distinctive values, so a test can look for them in the captured form and make sure no error text
// contains them.
const std::string kRefreshToken = "rt-confidential";
const std::string kClientSecret = "cs-confidential";

// Reads the request head and its body.
std::string readRequest(Peer& p) {
  std::size_t length = 0;
  // Header lines are read until the blank CRLF line, or until an empty read at end of stream.
  for (std::string line = p.readLine(); !line.empty() && line != "\r\n"; line = p.readLine()) {
    // The 16 characters skipped are the length of "Content-Length: ". The match is case-sensitive,
    // and with no such header the length stays 0 and no body is read.
    if (line.starts_with("Content-Length: ")) length = std::stoul(line.substr(16));
  }
  return p.readExact(length);
}

TEST(TokenEndpoint, RedirectsAreRefusedAndTheirTargetsGetNothing) {
  const auto& certs = TestCerts::get();
  // Every redirect status is tried with both an HTTPS and a plain HTTP target.
  for (int status : {301, 302, 303, 307, 308}) {
    for (bool targetTLS : {true, false}) {
      SCOPED_TRACE(std::to_string(status) + (targetTLS ? " to https" : " to http"));
      // This server would answer with success if it were reached. The test relies on its
      // connection count staying 0.
      FakeServer elsewhere([](Peer& p) { readRequest(p); p.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); },
                           targetTLS ? certs.goodServer : nullptr);
      const std::string target = std::string(targetTLS ? "https" : "http") + "://127.0.0.1:" +
                                 std::to_string(elsewhere.port()) + "/token";
      // The flag is atomic because the server handler sets it on another thread and the test reads
      // it afterwards.
      std::atomic<bool> endpointGotTheForm{false};
      FakeServer endpoint(
          [&](Peer& p) {
            // This checks that the form did reach the configured endpoint before it answered with
            // the redirect.
            endpointGotTheForm = readRequest(p).find("refresh_token=" + kRefreshToken) != std::string::npos;
            p.write("HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + target +
                    "\r\nContent-Length: 0\r\n\r\n");
          },
          certs.goodServer);

      oauth::Config config = oauth::GoogleConfig("client-id", kClientSecret);
      config.TokenURL = "https://127.0.0.1:" + std::to_string(endpoint.port()) + "/token";
      net::HTTPOptions transport;
      // The test CA is trusted in addition to the usual anchors, so the fake server's certificate
      // verifies.
      transport.extraCAFile = certs.caFile;
      auto tokens = oauth::Refresh(base::Context().withTimeout(10s), kRefreshToken, config, transport);
      ASSERT_FALSE(tokens.has_value());
      EXPECT_EQ(tokens.error().message(), "oauth: token endpoint answered with a redirect (status " +
                                              std::to_string(status) + "), which is not followed");
      EXPECT_TRUE(endpointGotTheForm.load());
      EXPECT_EQ(elsewhere.connections(), 0);
    }
  }
}

TEST(TokenEndpoint, PlainHTTPEndpointIsNeverContacted) {
  FakeServer plain([](Peer& p) { readRequest(p); p.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"); });
  oauth::Config config = oauth::GoogleConfig("client-id", kClientSecret);
  config.TokenURL = "http://127.0.0.1:" + std::to_string(plain.port()) + "/token";
  auto tokens = oauth::Refresh(base::Context().withTimeout(10s), kRefreshToken, config);
  ASSERT_FALSE(tokens.has_value());
  // The HTTPS check happens while the request is being built, which is why the plain server's
  // connection count stays 0.
  EXPECT_EQ(tokens.error().message(),
            "oauth: build token request: token endpoint \"" + config.TokenURL + "\" does not use HTTPS");
  EXPECT_EQ(plain.connections(), 0);
}

}  // namespace
