// One IMAP protocol connection over a net::Stream: response framing by literal counts, tagged commands,
// continuations, pipelining of independent commands and the server's capabilities.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mail/imap/imap_command.h"
#include "mail/imap/imap_response.h"
#include "net/stream.h"

namespace mail::imap {

// Cuts complete responses off the front of a byte buffer. Lines and literals are bounded: a literal
// over the literal limit is read past without keeping it, a response whose own text grows beyond the
// text limit is an error, and so is one whose text and kept literals together pass the total limit, so a
// hostile server cannot make us allocate without bound. Memory for a literal grows with the bytes that
// arrive, never with the size the server announces.
class Framer final {
 public:
  struct Limits {
    std::uint64_t literal = 8u << 20;
    std::size_t text = 8u << 20;
    std::size_t literalCount = 65536;
    std::uint64_t total = 16u << 20;
  };
  // Room in one response for everything beside its largest literal (envelope, body structure, headers).
  static constexpr std::uint64_t kTotalHeadroom = 8u << 20;

  Framer() = default;
  explicit Framer(Limits limits) : limits_(limits) {}
  // Raises or lowers the kept-literal cap, with the total cap following it.
  void setLiteralLimit(std::uint64_t limit) {
    limits_.literal = limit;
    limits_.total = limit + kTotalHeadroom;
  }

  // Consumes bytes of `in` from `offset` on, advancing it. Returns a response once one is complete,
  // nullopt when more bytes are needed.
  [[nodiscard]] base::Result<std::optional<RawResponse>> step(const std::string& in, std::size_t& offset);
  // Forget a half-read response (after the buffer it came from was dropped).
  void reset();


 private:
  // Where the grammar lets the response that begins with `firstLine` carry literals.
  enum class LiteralRule { Never, OutsideQuotes };
  [[nodiscard]] static LiteralRule literalRule(std::string_view firstLine);
  // The size announced by a "{n}" that ends `line` where a literal may stand, or nullopt.
  [[nodiscard]] base::Result<std::optional<std::uint64_t>> literalAtEnd(std::string_view line) const;
  [[nodiscard]] base::Error startLiteral(std::uint64_t size);
  void appendLiteral(std::string_view bytes);

  Limits limits_;
  RawResponse current_;
  LiteralRule rule_ = LiteralRule::Never;  // decided by the first line of `current_`
  std::uint64_t literalSize_ = 0;          // announced size of the literal being read
  std::uint64_t literalLeft_ = 0;
  std::uint64_t keptLiteralBytes_ = 0;
  bool inLiteral_ = false;
  std::size_t scanFrom_ = 0;  // where the search for the line end resumes
};

class Conn final {
 public:
  explicit Conn(std::unique_ptr<net::Stream> stream);
  ~Conn();

  using UntaggedHandler = std::function<void(Response&)>;
  // Answers a server continuation that is not a literal request (SASL); an error aborts the exchange.
  using ContinuationHandler = std::function<base::Result<std::string>(std::string_view text)>;

  // The first response of the server: OK or PREAUTH. BYE or anything else is an error.
  [[nodiscard]] base::Result<StatusResponse> readGreeting(const base::Context& ctx);
  // STARTTLS, then the handshake, then CAPABILITY again over the protected channel. Bytes buffered after
  // the server's OK are dropped first. Refused after a PREAUTH greeting: such a session can never be
  // upgraded, and going on would mean working in plaintext.
  [[nodiscard]] base::Error startTLS(const base::Context& ctx, const net::TLSOptions& tls);
  // LOGIN, unless the server announces LOGINDISABLED (then nothing is sent and that is the error). The
  // capabilities are asked first when none are known, and forgotten afterwards because authentication
  // changes them. The completion is returned as it came, so a refusal can be told from a failure.
  [[nodiscard]] base::Result<StatusResponse> login(const base::Context& ctx, std::string_view username,
                                                   std::string_view password);
  // LOGIN with the commands that need its session sent in the same flight, under the same rules as
  // login. A refused LOGIN makes the commands behind it fail harmlessly (not authenticated). Completions
  // come back in command order, LOGIN's first; LOGIN's is also kept in `loginDone` as soon as it arrives,
  // since a server may hang up after a refusal without answering the rest. The caller makes sure that the
  // flight is safe: a protected connection, and LOGIN arguments that need no literal the server would
  // have to ask for.
  [[nodiscard]] base::Result<std::vector<StatusResponse>> loginPipelined(
      const base::Context& ctx, std::string_view username, std::string_view password, const std::vector<Command>& then,
      std::optional<StatusResponse>* loginDone, const UntaggedHandler& onUntagged = {});

  // Sends one command and reads up to its tagged completion. Untagged responses go to the handler.
  // The result is the completion (OK, NO or BAD); an I/O or protocol failure is an error.
  [[nodiscard]] base::Result<StatusResponse> execute(const base::Context& ctx, const Command& command,
                                                     const UntaggedHandler& onUntagged = {},
                                                     const ContinuationHandler& onContinuation = {});
  // Like execute, with a NO or BAD completion turned into an error ("imap: NO [CODE] text").
  [[nodiscard]] base::Error run(const base::Context& ctx, const Command& command,
                                const UntaggedHandler& onUntagged = {});

  // Sends independent commands back to back without waiting, then reads every completion. Commands
  // must not need a synchronising literal. Completions come back in command order.
  [[nodiscard]] base::Result<std::vector<StatusResponse>> pipeline(const base::Context& ctx,
                                                                   const std::vector<Command>& commands,
                                                                   const UntaggedHandler& onUntagged = {});

  // Sends one command and does not wait for any answer (LOGOUT before closing).
  [[nodiscard]] base::Error send(const base::Context& ctx, const Command& command);

  // Capabilities as last announced; asks with CAPABILITY when none are known.
  [[nodiscard]] base::Result<std::vector<std::string>> capabilities(const base::Context& ctx);
  [[nodiscard]] bool hasCapability(std::string_view upperName) const;
  // Announced capabilities go stale after STARTTLS and authentication.
  void forgetCapabilities() { caps_.reset(); }

  // The cap on a kept literal; larger ones are skipped (BodySection::skippedSize).
  void setLiteralLimit(std::uint64_t limit) { framer_.setLiteralLimit(limit); }

  void abort() { stream_->abort(); }
  void close() { stream_->close(); }
  [[nodiscard]] net::Stream& stream() { return *stream_; }

 private:
  struct Flight {
    std::string wire;
    std::unordered_map<std::string, std::size_t> indexOfTag;
  };
  // Tags and renders commands to go out back to back; fails when one needs a synchronising literal.
  [[nodiscard]] base::Result<Flight> renderFlight(const std::vector<Command>& commands);
  // Writes a rendered flight and reads every completion, each also handed to onCompletion on arrival.
  using CompletionHandler = std::function<void(std::size_t index, const StatusResponse&)>;
  [[nodiscard]] base::Result<std::vector<StatusResponse>> fly(const base::Context& ctx, Flight flight,
                                                              std::size_t count, const UntaggedHandler& onUntagged,
                                                              const CompletionHandler& onCompletion = {});
  [[nodiscard]] base::Result<Response> readResponse(const base::Context& ctx);
  [[nodiscard]] base::Error write(const base::Context& ctx, std::string_view bytes);
  // Writes the pieces of one chunk in order.
  [[nodiscard]] base::Error writeParts(const base::Context& ctx, const std::vector<std::string_view>& parts);
  // Once a read or write failed mid-exchange, the rest of that exchange may still be on its way and
  // would be taken for the answers to the next command: every later exchange fails instead.
  [[nodiscard]] base::Error brokenError() const;
  base::Error breakWith(base::Error err);
  [[nodiscard]] std::string nextTag();
  [[nodiscard]] Command::NonSync nonSync() const;
  void noteUntagged(const Response& r);

  std::unique_ptr<net::Stream> stream_;
  Framer framer_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::uint64_t tagCounter_ = 0;
  std::optional<std::vector<std::string>> caps_;
  std::string byeText_;
  bool preauth_ = false;
  base::Error broken_;
};

// "imap: NO [CODE args] text" for a failed completion.
[[nodiscard]] base::Error completionError(const StatusResponse& r);

}  // namespace mail::imap
