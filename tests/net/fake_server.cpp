// Certificates made with OpenSSL at test start-up, and the scripted one-connection-at-a-time server.
#include "net/fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

#include "net/socket_bio.h"

namespace testing_support {

namespace {

// Every certificate and context step goes through this, so a failed OpenSSL call stops the tests
// at start-up with the step's name.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer and subject lets extensions that refer to either be filled in, and the
  // context is needed for X509V3_EXT_conf_nid.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // The extension is copied into the certificate by X509_add_ext, so the local one is freed after
  // adding.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, const char* altNames,
               long serial) {
  X509* cert = X509_new();
  // Version numbers are zero-based, so 2 marks an X.509 v3 certificate, which the extensions below
  // require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // The validity starts an hour in the past and ends seven days ahead, so a freshly made
  // certificate is already valid when the tests connect.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate is its own signer, which makes it self-signed.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  // Subject alternative names mark a server (leaf) certificate. Without them the certificate is
  // built as a CA that may sign others.
  if (altNames) {
    addExtension(cert, signer, NID_subject_alt_name, altNames);
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  check(X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

enum class Protocol { Current, TLS11, TLS12, TLS12WithoutEMS };

SSL_CTX* serverContext(X509* cert, EVP_PKEY* key, Protocol protocol) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "server context");
  switch (protocol) {
    case Protocol::Current: break;
    case Protocol::TLS11:
      // The security level is lowered to 0 in both the context and the cipher string, because
      // OpenSSL's default level refuses TLS 1.0 and 1.1.
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
      break;
    case Protocol::TLS12WithoutEMS:
      SSL_CTX_set_options(ctx, SSL_OP_NO_EXTENDED_MASTER_SECRET);
      // Refusing the extended master secret also needs the TLS 1.2 ceiling, so this case falls
      // through to it.
      [[fallthrough]];
    case Protocol::TLS12: SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION); break;
  }
  return ctx;
}

}  // namespace

const TestCerts& TestCerts::get() {
  // The lambda runs once, the first time get() is called, and C++ makes that first initialisation
  // thread-safe.
  static const TestCerts certs = [] {
    TestCerts c;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(caKey && key, "keys");
    // The good, wrong-host and self-signed certificates share one key and differ only in name and
    // signer. The serial numbers 1 to 4 keep the four certificates distinct.
    X509* ca = makeCert(caKey, "Ostra Test CA", nullptr, nullptr, nullptr, 1);
    X509* good = makeCert(key, "localhost", ca, caKey, "DNS:localhost,IP:127.0.0.1", 2);
    X509* wrong = makeCert(key, "other.invalid", ca, caKey, "DNS:other.invalid", 3);
    X509* self = makeCert(key, "localhost", nullptr, nullptr, nullptr, 4);

    // mkstemp replaces the six X's with a unique name and opens the file, so parallel test
    // processes do not collide.
    char path[] = "/tmp/ostra-test-ca-XXXXXX";
    const int fd = mkstemp(path);
    check(fd >= 0, "temp file");
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, ca);
    fclose(f);
    c.caFile = path;
    // The file outlives the process only when it crashes; it holds nothing secret. The handler keeps its
    // own copy of the name: it runs after `certs` below has been destroyed.
    static char removeAtExit[sizeof path];
    std::memcpy(removeAtExit, path, sizeof path);
    // A lambda without captures converts to the plain function pointer that atexit takes, which is
    // why the name lives in a static buffer.
    std::atexit([] { std::remove(removeAtExit); });

    c.goodServer = serverContext(good, key, Protocol::Current);
    c.wrongHost = serverContext(wrong, key, Protocol::Current);
    c.selfSigned = serverContext(self, key, Protocol::Current);
    c.oldProtocol = serverContext(good, key, Protocol::TLS11);
    c.tls12 = serverContext(good, key, Protocol::TLS12);
    c.tls12NoEMS = serverContext(good, key, Protocol::TLS12WithoutEMS);
    return c;
  }();
  return certs;
}

Peer::~Peer() { close(); }

// Errors and end of stream both come back as 0, so callers treat either one as end of stream.
long Peer::rawRead(char* buf, std::size_t n) {
  if (ssl_) {
    const int r = SSL_read(ssl_, buf, static_cast<int>(n));
    return r > 0 ? r : 0;
  }
  const ssize_t r = ::recv(fd_, buf, n, 0);
  return r > 0 ? r : 0;
}

std::string Peer::readLine() {
  for (;;) {
    // Bytes after the first line stay in pending_ for the next readLine or readExact.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl + 1);
      pending_.erase(0, nl + 1);
      received += line;
      return line;
    }
    char buf[4096];
    const long n = rawRead(buf, sizeof buf);
    if (n <= 0) {
      // A moved-from string is left valid but unspecified, so it is cleared before pending_ is
      // used again.
      std::string rest = std::move(pending_);
      pending_.clear();
      received += rest;
      return rest;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Peer::readExact(std::size_t n) {
  // The loop ends early only at end of stream or on error, and then returns whatever bytes
  // arrived.
  while (pending_.size() < n) {
    char buf[65536];
    const long got = rawRead(buf, sizeof buf);
    if (got <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, out.size());
  received += out;
  return out;
}

bool Peer::write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE,
    // which would kill the test process.
    const long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                        : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // Partial writes are resumed from where they stopped until every byte is sent.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Peer::startTLS(SSL_CTX* ctx) {
  // ssl_ is set before the handshake, so after a failed accept close() still shuts down and frees
  // it.
  ssl_ = SSL_new(ctx);
  if (!net::attachSocket(ssl_, fd_)) return false;
  const bool ok = SSL_accept(ssl_) == 1;
  // The error queue is per thread, and clearing it keeps a failed handshake from showing up in
  // later OpenSSL calls on the server thread.
  ERR_clear_error();
  return ok;
}

void Peer::close() {
  // fd_ set to -1 makes close() a no-op the second time, as happens when the destructor runs after
  // an explicit close.
  if (fd_ < 0) return;
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  ::close(fd_);
  fd_ = -1;
}

std::string serverChannelBinding(const Peer& peer) {
  SSL* ssl = peer.tls();
  if (!ssl) return {};
  if (SSL_version(ssl) >= TLS1_3_VERSION) {
    static const char label[] = "EXPORTER-Channel-Binding";
    unsigned char out[32];
    const unsigned char empty = 0;
    // The 32 bytes are exported with the label and an explicitly empty context (use_context is 1).
    // On any failure the result is empty.
    if (SSL_export_keying_material(ssl, out, sizeof out, label, sizeof label - 1, &empty, 0, 1) != 1) return {};
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
  }
  unsigned char finished[EVP_MAX_MD_SIZE];
  const std::size_t n = SSL_get_peer_finished(ssl, finished, sizeof finished);
  // The call reports the Finished message's full length, which may exceed the buffer it filled, so
  // the copy is capped at the buffer size.
  return std::string(reinterpret_cast<const char*>(finished), std::min(n, sizeof finished));
}

FakeServer::FakeServer(Script script, SSL_CTX* tlsFirst) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free ephemeral port, and getsockname below reads back which one
  // was chosen.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
    throw std::runtime_error("fake server: bind");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);

  thread_ = std::thread([this, script = std::move(script), tlsFirst] {
    while (!stopping_.load()) {
      pollfd p{listenFd_, POLLIN, 0};
      // The 50 ms poll lets the loop notice stopping_ without blocking indefinitely in accept.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // Publishing the accepted socket lets the destructor shut down a script that is blocked in a
      // read.
      activeFd_.store(fd);
      // A connection is counted before its handshake, so a failed TLS-first handshake still counts
      // even though the script is skipped.
      connections_.fetch_add(1);
      Peer peer(fd);
      if (!tlsFirst || peer.startTLS(tlsFirst)) script(peer);
      activeFd_.store(-1);
      peer.close();
    }
  });
}

FakeServer::~FakeServer() {
  // stopping_ is set first so that the loop exits after the current script instead of accepting
  // again. The listening socket is closed only after the join, because the thread still polls it
  // until then.
  stopping_.store(true);
  // A script blocked in a read ends when its socket is shut down.
  if (const int fd = activeFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

}  // namespace testing_support
