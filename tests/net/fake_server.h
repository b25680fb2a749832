// Scripted peers for tests: a throw-away CA with server certificates, and a one-connection server on an
// ephemeral 127.0.0.1 port whose script reads and writes exact bytes, in plain text or TLS.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// Certificates made once per test process. The CA file is what clients are told to trust.
class TestCerts final {
 public:
  static const TestCerts& get();
  std::string caFile;      // PEM of the CA
  SSL_CTX* goodServer{};   // certificate for "localhost" and 127.0.0.1, signed by the CA
  SSL_CTX* wrongHost{};    // signed by the CA but only for "other.invalid"
  SSL_CTX* selfSigned{};   // for "localhost", signed by nobody the client trusts
  SSL_CTX* oldProtocol{};  // the good certificate, but at most TLS 1.1
  SSL_CTX* tls12{};        // the good certificate, at most TLS 1.2 (with the extended master secret)
  SSL_CTX* tls12NoEMS{};   // the good certificate, at most TLS 1.2 and refusing the extended master secret
};

// The server side of one accepted connection. Reads block (bounded by a 10-second socket time-out so a
// broken test cannot hang); every byte read is kept in `received`.
class Peer final {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer();
  std::string readLine();               // up to and including "\n"; empty at end of stream
  std::string readExact(std::size_t n);  // fewer bytes only at end of stream
  bool write(std::string_view data);
  bool startTLS(SSL_CTX* ctx);  // server-side handshake
  // The server's TLS session after startTLS (or a TLS-first accept), for checks such as channel
  // bindings; null on a plain connection. Owned by the peer.
  [[nodiscard]] SSL* tls() const { return ssl_; }
  void close();
  std::string received;

 private:
  long rawRead(char* buf, std::size_t n);
  int fd_;
  SSL* ssl_{};
  std::string pending_;
};

// The channel binding as the server computes it from its own TLS session: the tls-exporter value on
// TLS 1.3, tls-unique (the client's Finished message of a full handshake) on TLS 1.2. Empty without TLS.
std::string serverChannelBinding(const Peer& peer);

class FakeServer final {
 public:
  using Script = std::function<void(Peer&)>;
  // Accepts connections one after another and runs the script for each; `tlsFirst` makes the server
  // speak TLS from the first byte with that context.
  explicit FakeServer(Script script, SSL_CTX* tlsFirst = nullptr);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> activeFd_{-1};
  std::thread thread_;
};

}  // namespace testing_support
