// A TCP connection with optional TLS whose every wait ends at the caller's deadline or at abort().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/resolver.h"
#include "net/wake_pipe.h"

namespace net {

// Returned by reads when the peer closed the connection ("EOF").
[[nodiscard]] const base::Error& ErrEOF();
// Returned by every operation after abort() or close() ("use of closed network connection").
[[nodiscard]] const base::Error& ErrClosed();

// How to verify the server. The system trust store is always used; extraCAFile adds anchors of our own
// (a PEM file), which is how tests trust their per-run CA.
struct TLSOptions {
  std::string serverName;  // SNI and the name the certificate must match (a host name or an IP literal)
  std::string extraCAFile;
  bool operator==(const TLSOptions&) const = default;
};

// Data that ties an authentication exchange to this TLS connection, for the SASL "-PLUS" mechanisms.
// Not a secret, but nothing needs to print it either.
struct ChannelBinding {
  enum class Type {
    TLSExporter,  // "tls-exporter": 32 bytes exported from a TLS 1.3 session
    TLSUnique,    // "tls-unique": the first Finished message of a TLS 1.2 handshake
  };
  Type type = Type::TLSExporter;
  std::string data;  // raw bytes
  bool operator==(const ChannelBinding&) const = default;
};

class Stream final {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Resolves host and connects to the first address that answers, all on the calling thread. Ends at
  // the earlier of the context's end (then the context's error) and dialTimeout ("i/o timeout").
  [[nodiscard]] static base::Result<std::unique_ptr<Stream>> dial(const base::Context& ctx, std::string_view host,
                                                                 int port, std::chrono::nanoseconds dialTimeout,
                                                                 const ResolverOptions& resolver = {});

  // TLS handshake over the connection (implicit TLS right after dial, or the STARTTLS upgrade). After
  // a plain-text exchange (STARTTLS), whatever the server sent before the handshake is discarded, never
  // read as protected data; right after dial nothing is discarded, so a server that answers implicit
  // TLS in plain text fails the handshake at once instead of leaving it waiting.
  // TLS 1.2 or newer, SNI, certificate chain and host-name verification.
  [[nodiscard]] base::Error startTLS(const base::Context& ctx, const TLSOptions& options);

  // Reads what is available (at least one byte), waiting until the deadline. Peer close gives ErrEOF.
  [[nodiscard]] base::Result<std::size_t> read(const base::Context& ctx, char* buffer, std::size_t capacity);

  // Writes all of data. While the peer is not taking bytes, whatever it sends meanwhile is appended to
  // readSink (when given), so a pipelining writer cannot deadlock against a server that answers
  // before it has read every command.
  [[nodiscard]] base::Error write(const base::Context& ctx, std::string_view data, std::string* readSink = nullptr);

  // Ends any blocked or later operation at once with ErrClosed. Safe from any thread.
  void abort();
  // Releases the socket; sends a TLS close_notify first when possible (without waiting).
  void close();

  // While set, every wait of this stream also ends when `limit` ends, with its error: the time limit
  // of whoever runs operations on the stream holds even for an operation that waits under a context
  // of its own. Set and cleared by the thread that runs those operations; `limit` must outlive that.
  void setOuterLimit(const base::Context* limit) { outer_ = limit; }

  [[nodiscard]] bool isTLS() const { return tls_ != nullptr; }
  // The channel binding of the TLS session: tls-exporter on TLS 1.3, tls-unique on TLS 1.2 with the
  // extended master secret. Nothing on a plain connection, and nothing on TLS 1.2 without that
  // extension, where a man in the middle can give two connections the same value.
  [[nodiscard]] std::optional<ChannelBinding> channelBinding() const;
  [[nodiscard]] const std::string& peerAddress() const { return address_; }

 private:
  Stream(int fd, WakePipe wake, std::string address);
  enum class Want { Read, Write };
  // Waits until the socket is ready for `want` (or also readable when alsoRead). An error when
  // aborted or when ctx (or the outer limit) ends first.
  [[nodiscard]] base::Error waitFor(const base::Context& ctx, Want want, bool alsoRead, bool* readable);
  [[nodiscard]] base::Result<std::size_t> readSome(char* buffer, std::size_t capacity, Want* want);
  [[nodiscard]] base::Error deadError() const;

  struct TLSState;
  int fd_ = -1;
  WakePipe wake_;  // abort() and cancellations write to it
  std::atomic<bool> aborted_{false};
  const base::Context* outer_ = nullptr;
  std::string address_;
  std::unique_ptr<TLSState> tls_;
  bool spokePlaintext_ = false;  // a plain read or write happened: a STARTTLS upgrade, not implicit TLS
};

}  // namespace net
