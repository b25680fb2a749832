// TCP dialling and TLS over non-blocking sockets: every wait is a poll bounded by the context, and a
// wake-up pipe lets abort() or a cancelled context end it from another thread.
#include "net/stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/text.h"
#include "net/socket_bio.h"
#include "net/trust_store.h"

namespace net {

using base::Clock;
using base::Error;
using base::errorf;
using base::fail;

// The sentinel is created once, on first use, and every caller gets this same object to compare
// against.
const Error& ErrEOF() {
  static const Error& e = base::newSentinel("EOF");
  return e;
}

const Error& ErrClosed() {
  static const Error& e = base::newSentinel("use of closed network connection");
  return e;
}

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// The most specific OpenSSL reason on this thread's error queue, which is then cleared.
std::string openSSLReason() {
  // Drains the whole queue so that a later call on this thread does not see a stale error. Only
  // the first entry's reason is kept, with the full error string used when that entry has no
  // reason text.
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    if (reason.empty()) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      const char* r = ERR_reason_error_string(code);
      reason = r ? r : buf;
    }
  }
  return reason.empty() ? "unknown error" : reason;
}

// Decides whether the server name is checked as an IP address, which gets no SNI, or as a DNS
// name.
bool isIPLiteral(const std::string& host) {
  in6_addr buf6{};
  in_addr buf4{};
  return inet_pton(AF_INET, host.c_str(), &buf4) == 1 || inet_pton(AF_INET6, host.c_str(), &buf6) == 1;
}

// One client context per set of extra anchors: loading the system store costs milliseconds, and an
// SSL_CTX may be shared by any number of connections.
base::Result<SSL_CTX*> clientContext(const std::string& extraCAFile) {
  // Entries stay cached for the life of the process and the mutex serialises concurrent dials. A
  // context whose CA file fails to load is freed and not cached, so the next call tries again.
  static std::mutex mutex;
  static std::map<std::string, SSL_CTX*> contexts;
  std::lock_guard lock(mutex);
  if (auto it = contexts.find(extraCAFile); it != contexts.end()) return it->second;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail(errorf("tls: create context: {}", openSSLReason()));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // With partial writes, SSL_write_ex can succeed with fewer bytes than asked for, and write()
  // advances data by that count before retrying.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // IMAP and SMTP frame their own data, so a missing close_notify cannot truncate a reply unnoticed.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The system anchors are added first and the extra PEM file after them. An empty extraCAFile is
  // its own cache key.
  addTrustLocations(SSL_CTX_get_cert_store(ctx), systemTrustLocations());
  if (!extraCAFile.empty() && SSL_CTX_load_verify_locations(ctx, extraCAFile.c_str(), nullptr) != 1) {
    const std::string reason = openSSLReason();
    SSL_CTX_free(ctx);
    return fail(errorf("tls: load CA file {}: {}", base::quoted(extraCAFile), reason));
  }
  contexts.emplace(extraCAFile, ctx);
  return ctx;
}

}  // namespace

// Owns the SSL object and, through SSL_set_bio, the BIO as well. The descriptor stays owned by
// Stream because the BIO is attached with BIO_NOCLOSE.
struct Stream::TLSState {
  SSL* ssl = nullptr;
  ~TLSState() {
    if (ssl) SSL_free(ssl);
  }
};

Stream::Stream(int fd, WakePipe wake, std::string address)
    : fd_(fd), wake_(std::move(wake)), address_(std::move(address)) {}

Stream::~Stream() { close(); }

base::Result<std::unique_ptr<Stream>> Stream::dial(const base::Context& ctx, std::string_view hostView, int port,
                                                   std::chrono::nanoseconds dialTimeout,
                                                   const ResolverOptions& resolver) {
  const std::string host(hostView);
  // An IPv6 literal is bracketed, so "::1" with port 993 gives "[::1]:993". This text appears in
  // every error and is what peerAddress returns.
  const std::string address =
      host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  if (Error e = ctx.err()) return fail(e);
  // dialCtx ends at the earlier of the caller's deadline and now plus dialTimeout. It bounds
  // resolution and every connect, so dialTimeout covers the whole dial, not each address
  // separately.
  const Clock::time_point limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(dialTimeout);
  const base::Context dialCtx = ctx.withDeadline(limit);
  // The dial's own time-out reads "i/o timeout"; the caller's deadline keeps the caller's error.
  auto timeoutOr = [&](const Error& e) {
    if (Error outer = ctx.err()) return outer;
    if (base::is(e, base::ErrDeadlineExceeded())) return errorf("dial tcp {}: i/o timeout", address);
    return errorf("dial tcp {}: {}", address, e);
  };

  auto endpoints = resolveHost(dialCtx, host, port, resolver);
  if (!endpoints) return fail(timeoutOr(endpoints.error()));

  // This message is reported only when there was no endpoint to try. Otherwise the last address's
  // failure replaces it.
  Error last = errorf("dial tcp {}: no address", address);
  for (const Endpoint& endpoint : *endpoints) {
    // Without its wake pipe a stream could not be aborted or cancelled: no pipe, no connection.
    auto wake = WakePipe::create();
    if (!wake) return fail(errorf("dial tcp {}: {}", address, wake.error()));
    // The socket is non-blocking so that connect returns EINPROGRESS and the wait happens in
    // waitFor, under dialCtx.
    const int fd = ::socket(endpoint.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = errorf("dial tcp {}: socket: {}", address, errnoText(errno));
      continue;
    }
    // The Stream is created before connect, so a failed address that continues the loop has its
    // descriptor closed by the unique_ptr's destructor.
    std::unique_ptr<Stream> stream(new Stream(fd, std::move(*wake), address));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
      if (errno != EINPROGRESS) {
        last = errorf("dial tcp {}: connect: {}", address, errnoText(errno));
        continue;
      }
      bool readable = false;
      // A time-out or cancellation ends the whole dial instead of moving on to the next address,
      // because dialCtx bounds all of them.
      if (Error e = stream->waitFor(dialCtx, Want::Write, false, &readable)) return fail(timeoutOr(e));
      int soError = 0;
      socklen_t len = sizeof soError;
      // Once the socket is writable, SO_ERROR tells whether the connect succeeded. A non-zero
      // value, such as a refused connection, moves on to the next address.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      if (soError != 0) {
        last = errorf("dial tcp {}: connect: {}", address, errnoText(soError));
        continue;
      }
    }
    return stream;
  }
  return fail(last);
}

// close() sets fd_ to -1 and abort() sets the flag, and both make every later operation return
// ErrClosed.
Error Stream::deadError() const { return fd_ < 0 || aborted_.load() ? ErrClosed() : Error(); }

Error Stream::waitFor(const base::Context& ctx, Want want, bool alsoRead, bool* readable) {
  *readable = false;
  const base::Context* outer = outer_;
  auto ended = [&]() -> Error {
    if (Error e = deadError()) return e;
    if (outer) {
      if (Error e = outer->err()) return e;
    }
    return ctx.err();
  };
  if (Error e = ended()) return e;
  // The callbacks run at once when a context was already cancelled; the check in the loop sees it.
  const WakePipe* pipe = &wake_;
  // The subscriptions last until waitFor returns, so a cancellation during poll writes to the pipe
  // and wakes the poll.
  const auto wake = ctx.onCancel([pipe] { pipe->wake(); });
  const auto wakeOuter = outer ? outer->onCancel([pipe] { pipe->wake(); }) : base::Context::Subscription();
  for (;;) {
    if (Error e = ended()) return e;
    std::optional<Clock::duration> left = ctx.remaining();
    // The nearer of the two deadlines bounds the poll. With neither deadline, poll gets -1 and
    // waits until readiness or a wake-up.
    if (auto outerLeft = outer ? outer->remaining() : std::nullopt; outerLeft && (!left || *outerLeft < *left)) {
      left = outerLeft;
    }
    int timeoutMs = -1;
    if (left) {
      // Round up so that a wake-up never comes before the deadline and spins.
      timeoutMs = static_cast<int>(std::min<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(*left).count(), 24LL * 3600 * 1000));
    }
    pollfd fds[2] = {{fd_, static_cast<short>(want == Want::Read || alsoRead ? POLLIN : 0), 0},
                     {wake_.readFd(), POLLIN, 0}};
    if (want == Want::Write) fds[0].events |= POLLOUT;
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorf("poll: {}", errnoText(errno));
    }
    // The pipe is checked before the socket, so an abort or cancellation wins over readiness that
    // arrived at the same moment.
    if (fds[1].revents) {
      wake_.drain();
      continue;  // abort or cancellation: the checks at the top decide
    }
    // Success is returned here so that the caller's next recv or SSL call reports the actual
    // error.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return {};  // the next I/O call reports it
    if (fds[0].revents & POLLIN) *readable = true;
    if (fds[0].revents & (want == Want::Read ? POLLIN : POLLOUT)) return {};
    // With alsoRead, incoming data also ends a write wait, so that write() can drain it into
    // readSink.
    if (*readable && alsoRead) return {};
  }
}

Error Stream::startTLS(const base::Context& ctx, const TLSOptions& options) {
  if (Error e = deadError()) return e;
  if (tls_) return Error("tls: connection already uses TLS");
  // In an upgrade, whatever arrived before our ClientHello was not protected: drop it rather than let it
  // be read as a server reply after the upgrade.
  char junk[4096];
  // Runs only after plain-text I/O. MSG_DONTWAIT reads just what has already arrived, and the loop
  // stops at EOF, an error or EAGAIN.
  while (spokePlaintext_ && ::recv(fd_, junk, sizeof junk, MSG_DONTWAIT) > 0) {
  }

  BASE_TRY(auto sslCtx, clientContext(options.extraCAFile));
  // Clears the error queue so that openSSLReason reports only errors from this handshake.
  ERR_clear_error();
  auto state = std::make_unique<TLSState>();
  state->ssl = SSL_new(sslCtx);
  if (!state->ssl) return errorf("tls: {}", openSSLReason());
  if (!attachSocket(state->ssl, fd_)) return errorf("tls: {}", openSSLReason());
  const std::string& name = options.serverName;
  if (name.empty()) return Error("tls: server name is empty");
  // An IP literal is matched against the certificate's IP addresses and sends no SNI. A name sends
  // SNI and must match without partial wildcards such as "w*.example.com".
  if (isIPLiteral(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(state->ssl, name.c_str());
    SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(state->ssl, name.c_str());
  }

  // SSL_connect is resumed after each wait in waitFor, and every wait is bounded by ctx.
  for (;;) {
    const int r = SSL_connect(state->ssl);
    if (r == 1) break;
    const int code = SSL_get_error(state->ssl, r);
    bool readable = false;
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
      if (Error e = waitFor(ctx, code == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, false, &readable)) return e;
      continue;
    }
    // Checked before the other error codes so that a rejected certificate reports its verification
    // reason rather than a generic handshake failure.
    const long verify = SSL_get_verify_result(state->ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return errorf("tls: certificate verify failed: {}", X509_verify_cert_error_string(verify));
    }
    if (code == SSL_ERROR_SYSCALL) {
      const int err = errno;
      ERR_clear_error();
      // An SSL_ERROR_SYSCALL with errno 0 means the peer closed the connection without sending an
      // alert.
      return errorf("tls: handshake: {}", err ? errnoText(err) : "connection closed by server");
    }
    return errorf("tls: handshake: {}", openSSLReason());
  }
  // tls_ is set only after the handshake succeeds. A failed handshake frees the SSL object and
  // leaves isTLS() false.
  tls_ = std::move(state);
  return {};
}

std::optional<ChannelBinding> Stream::channelBinding() const {
  if (!tls_ || deadError()) return std::nullopt;
  SSL* ssl = tls_->ssl;
  if (SSL_version(ssl) >= TLS1_3_VERSION) {
    // The context is empty rather than absent; TLS 1.3 computes both the same way.
    constexpr std::string_view label = "EXPORTER-Channel-Binding";
    std::string data(32, '\0');
    static constexpr unsigned char kEmptyContext[1] = {};
    // The 32 bytes are exported under the channel-binding label with a context of length 0. The
    // final argument, 1, marks that context as present.
    if (SSL_export_keying_material(ssl, reinterpret_cast<unsigned char*>(data.data()), data.size(), label.data(),
                                   label.size(), kEmptyContext, 0, 1) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    return ChannelBinding{ChannelBinding::Type::TLSExporter, std::move(data)};
  }
  // Without the extended master secret a resumed session lets two connections end their handshakes with
  // the same Finished messages, which is what tls-unique would bind to.
  if (SSL_get_extms_support(ssl) != 1) return std::nullopt;
  // The first Finished of the handshake: ours in a full handshake, the server's in a resumed one.
  unsigned char finished[EVP_MAX_MD_SIZE];
  const std::size_t n = SSL_session_reused(ssl) ? SSL_get_peer_finished(ssl, finished, sizeof finished)
                                                : SSL_get_finished(ssl, finished, sizeof finished);
  // The returned length can exceed the buffer size, so anything larger than the buffer, or a
  // length of 0, gives no binding.
  if (n == 0 || n > sizeof finished) return std::nullopt;
  return ChannelBinding{ChannelBinding::Type::TLSUnique, std::string(reinterpret_cast<const char*>(finished), n)};
}

base::Result<std::size_t> Stream::readSome(char* buffer, std::size_t capacity, Want* want) {
  if (!tls_) {
    // Marks the stream so that a later startTLS discards unread plain text.
    spokePlaintext_ = true;
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(ErrEOF());
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      *want = Want::Read;
      // Returns 0 with *want set when nothing is available. read() and write() treat that 0 as
      // "wait for *want"; it never means EOF.
      return 0;
    }
    return fail(errorf("read tcp {}: {}", address_, errnoText(errno)));
  }
  ERR_clear_error();
  std::size_t got = 0;
  const int r = SSL_read_ex(tls_->ssl, buffer, capacity, &got);
  if (r == 1) return got;
  switch (SSL_get_error(tls_->ssl, r)) {
    case SSL_ERROR_WANT_READ: *want = Want::Read; return 0;
    // A TLS read can need the socket to be writable, and write() later waits the same way.
    case SSL_ERROR_WANT_WRITE: *want = Want::Write; return 0;
    case SSL_ERROR_ZERO_RETURN: return fail(ErrEOF());
    case SSL_ERROR_SYSCALL:
      // SSL_ERROR_SYSCALL with errno 0 is treated as a peer close, the same as
      // SSL_ERROR_ZERO_RETURN.
      if (errno == 0) return fail(ErrEOF());
      return fail(errorf("read tcp {}: {}", address_, errnoText(errno)));
    default: return fail(errorf("tls: read: {}", openSSLReason()));
  }
}

// Loops readSome and waitFor until at least one byte arrives or an error occurs. The stream's
// state is checked again after every wait, so an abort during the wait returns ErrClosed.
base::Result<std::size_t> Stream::read(const base::Context& ctx, char* buffer, std::size_t capacity) {
  for (;;) {
    if (Error e = deadError()) return fail(e);
    Want want = Want::Read;
    auto n = readSome(buffer, capacity, &want);
    if (!n) return n;
    if (*n > 0) return n;
    bool readable = false;
    if (Error e = waitFor(ctx, want, false, &readable)) return fail(e);
  }
}

Error Stream::write(const base::Context& ctx, std::string_view data, std::string* readSink) {
  while (!data.empty()) {
    if (Error e = deadError()) return e;
    Want want = Want::Write;
    std::size_t written = 0;
    if (!tls_) {
      spokePlaintext_ = true;
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        written = static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return errorf("write tcp {}: {}", address_, errnoText(errno));
      }
    } else {
      ERR_clear_error();
      const int r = SSL_write_ex(tls_->ssl, data.data(), data.size(), &written);
      if (r != 1) {
        written = 0;
        switch (SSL_get_error(tls_->ssl, r)) {
          case SSL_ERROR_WANT_READ: want = Want::Read; break;
          case SSL_ERROR_WANT_WRITE: break;
          // EPIPE stands in when errno is 0, so the error never reads as success.
          case SSL_ERROR_SYSCALL: return errorf("write tcp {}: {}", address_, errnoText(errno ? errno : EPIPE));
          default: return errorf("tls: write: {}", openSSLReason());
        }
      }
    }
    // Partial writes advance data and the loop retries at once, without waiting, until data is
    // empty.
    if (written > 0) {
      data.remove_prefix(written);
      continue;
    }
    bool readable = false;
    if (Error e = waitFor(ctx, want, readSink != nullptr, &readable)) return e;
    // Data is drained only while waiting for writability. When TLS wants a read, SSL_write_ex
    // itself consumes the input. A read error, including ErrEOF, ends the write.
    if (readable && readSink && want == Want::Write) {
      char buf[16384];
      Want ignored = Want::Read;
      BASE_TRY(auto n, readSome(buf, sizeof buf, &ignored));
      readSink->append(buf, n);
    }
  }
  return {};
}

void Stream::abort() {
  // exchange makes only the first abort write to the pipe. abort() touches only the atomic and the
  // pipe, which is why it can be called from any thread.
  if (aborted_.exchange(true)) return;
  wake_.wake();
}

void Stream::close() {
  if (fd_ < 0) return;
  // After abort no close_notify is sent, and the socket is simply closed.
  if (tls_ && !aborted_.load()) {
    ERR_clear_error();
    SSL_shutdown(tls_->ssl);  // best effort; never waits for the peer's answer
    ERR_clear_error();
  }
  // The SSL object and its BIO are released before the descriptor they refer to is closed.
  tls_.reset();
  ::close(fd_);
  // Setting fd_ to -1 makes a second close() do nothing and makes deadError() report ErrClosed.
  fd_ = -1;
}

}  // namespace net
