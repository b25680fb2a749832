// Framing, command/response exchange and pipelining over one stream.
#include "mail/imap/imap_conn.h"

#include <charconv>
#include <unordered_map>

#include "base/text.h"
#include "mail/imap/imap_parser.h"
#include "mail/types.h"

namespace mail::imap {

using base::Error;
using base::errorf;
using base::fail;
using base::Result;

Error completionError(const StatusResponse& r) {
  std::string code;
  if (r.code) code = "[" + r.code->name + (r.code->args.empty() ? "" : " " + r.code->args) + "] ";
  return errorf("imap: {} {}{}", statusName(r.status), code, r.text);
}

void Framer::reset() {
  current_ = {};
  rule_ = LiteralRule::Never;
  literalSize_ = 0;
  literalLeft_ = 0;
  keptLiteralBytes_ = 0;
  inLiteral_ = false;
  scanFrom_ = 0;
}

Framer::LiteralRule Framer::literalRule(std::string_view firstLine) {
  // A continuation's resp-text and base64 never hold a literal; a tagged line is always a status response.
  if (!firstLine.starts_with("* ")) return LiteralRule::Never;
  std::vector<std::string_view> words = base::fields(firstLine.substr(2, 40));
  if (words.empty()) return LiteralRule::Never;
  std::string first = base::asciiLower(words[0]);
  if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
    // message-data: of "n EXISTS", "n EXPUNGE", "n RECENT" and "n FETCH (...)" only FETCH holds strings.
    return words.size() > 1 && base::asciiLower(words[1]).starts_with("fetch") ? LiteralRule::OutsideQuotes
                                                                               : LiteralRule::Never;
  }
  // resp-text never holds a literal (RFC 9051 narrowed BADCHARSET's charsets to atoms and quoted strings),
  // and these data responses are made of atoms and numbers only.
  static constexpr std::string_view kNoStrings[] = {"ok",         "no",      "bad",   "bye",   "preauth",
                                                    "capability", "enabled", "flags", "search"};
  for (std::string_view name : kNoStrings) {
    if (first == name || first.starts_with(std::string(name) + "[")) return LiteralRule::Never;
  }
  return LiteralRule::OutsideQuotes;
}

Result<std::optional<std::uint64_t>> Framer::literalAtEnd(std::string_view line) const {
  std::string_view body = line.substr(0, line.size() - 1);
  if (body.ends_with('\r')) body.remove_suffix(1);
  if (rule_ == LiteralRule::Never || !body.ends_with('}')) return std::optional<std::uint64_t>();
  const std::size_t open = body.rfind('{');
  if (open == std::string_view::npos) return std::optional<std::uint64_t>();
  // A "{n}" inside a quoted string is text. Quoted strings end on their line, so the scan starts afresh.
  bool quoted = false;
  for (std::size_t i = 0; i < open; ++i) {
    if (quoted && body[i] == '\\') ++i;
    else if (body[i] == '"') quoted = !quoted;
  }
  if (quoted) return std::optional<std::uint64_t>();
  std::string_view digits = body.substr(open + 1, body.size() - open - 2);
  if (digits.ends_with('+')) digits.remove_suffix(1);
  std::uint64_t size = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (digits.empty() || end != digits.data() + digits.size()) return std::optional<std::uint64_t>();
  if (ec != std::errc()) return fail(Error("imap: literal size out of range"));
  return std::optional<std::uint64_t>(size);
}

Error Framer::startLiteral(std::uint64_t size) {
  if (current_.literals.size() >= limits_.literalCount) return Error("imap: too many literals");
  RawResponse::Literal lit;
  if (size > limits_.literal) {
    lit.skipped = size;
  } else if (current_.text.size() + keptLiteralBytes_ + size > limits_.total) {
    // Each literal may be within its own cap while many of them together are not.
    return errorf("imap: response exceeds {} bytes", limits_.total);
  }
  current_.literals.push_back(std::move(lit));
  literalSize_ = size;
  literalLeft_ = size;
  inLiteral_ = size > 0;
  return {};
}

void Framer::appendLiteral(std::string_view bytes) {
  RawResponse::Literal& lit = current_.literals.back();
  if (lit.skipped) return;
  std::string& data = lit.data;
  if (data.size() + bytes.size() > data.capacity()) {
    // Grow with what arrived (doubling), capped at the announced size: a server that announces much and
    // sends little costs only what it sent, and a completed literal has no slack.
    const std::uint64_t want = std::min<std::uint64_t>(
        literalSize_, std::max<std::uint64_t>(data.size() + bytes.size(), std::uint64_t{data.capacity()} * 2));
    // A fresh string gets exactly what it reserves; growing in place may round up past the announced size.
    std::string grown;
    grown.reserve(static_cast<std::size_t>(want));
    grown.append(data);
    data = std::move(grown);
  }
  data.append(bytes);
  keptLiteralBytes_ += bytes.size();
}

Result<std::optional<RawResponse>> Framer::step(const std::string& in, std::size_t& offset) {
  while (offset < in.size()) {
    if (inLiteral_) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft_, in.size() - offset));
      appendLiteral(std::string_view(in).substr(offset, take));
      offset += take;
      literalLeft_ -= take;
      if (literalLeft_ == 0) inLiteral_ = false;
      continue;
    }
    const std::size_t nl = in.find('\n', offset + scanFrom_);
    if (nl == std::string::npos) {
      scanFrom_ = in.size() - offset;
      if (current_.text.size() + scanFrom_ > limits_.text) return fail(Error("imap: response line too long"));
      return std::optional<RawResponse>();
    }
    scanFrom_ = 0;
    const std::string_view line(in.data() + offset, nl + 1 - offset);
    offset = nl + 1;
    if (current_.text.size() + line.size() > limits_.text) return fail(Error("imap: response too long"));
    if (current_.text.size() + line.size() + keptLiteralBytes_ > limits_.total) {
      return fail(errorf("imap: response exceeds {} bytes", limits_.total));
    }
    if (current_.text.empty()) rule_ = literalRule(line);
    current_.text += line;

    // A line that ends in "{n}" or "{n+}" where the grammar allows a string announces n bytes of literal
    // data before the response goes on; elsewhere (an alert's text, say) those characters are only text.
    BASE_TRY(auto literal, literalAtEnd(line));
    if (literal) {
      if (Error e = startLiteral(*literal)) return fail(e);
      continue;
    }
    RawResponse done = std::move(current_);
    reset();
    return std::optional<RawResponse>(std::move(done));
  }
  return std::optional<RawResponse>();
}

Conn::Conn(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}

Conn::~Conn() = default;

std::string Conn::nextTag() { return "a" + std::to_string(++tagCounter_); }

Command::NonSync Conn::nonSync() const {
  if (hasCapability("LITERAL+")) return Command::NonSync::Plus;
  if (hasCapability("LITERAL-")) return Command::NonSync::Minus;
  return Command::NonSync::None;
}

bool Conn::hasCapability(std::string_view upperName) const {
  if (!caps_) return false;
  for (const std::string& c : *caps_) {
    if (c == upperName) return true;
  }
  return false;
}

void Conn::noteUntagged(const Response& r) {
  if (const auto* caps = std::get_if<CapabilityData>(&r)) caps_ = caps->caps;
  if (const auto* st = std::get_if<StatusResponse>(&r)) {
    if (st->code && st->code->name == "CAPABILITY") {
      std::vector<std::string> caps;
      for (std::string_view c : base::fields(st->code->args)) {
        std::string upper(c);
        for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        caps.push_back(std::move(upper));
      }
      caps_ = std::move(caps);
    }
    if (st->status == Status::BYE) byeText_ = st->text;
  }
}

Error Conn::brokenError() const {
  if (!broken_) return {};
  // The cause is the sentinel, so callers see "not connected"; the first failure stays in the text.
  return errorf("imap: connection unusable after an earlier failure ({}): {}", broken_.message(), ErrNotConnected());
}

Error Conn::breakWith(Error err) {
  if (!broken_) broken_ = err;
  return err;
}

Error Conn::write(const base::Context& ctx, std::string_view bytes) {
  if (Error e = stream_->write(ctx, bytes, &buffer_)) return breakWith(errorf("imap: write command: {}", e));
  return {};
}

Error Conn::writeParts(const base::Context& ctx, const std::vector<std::string_view>& parts) {
  // Small pieces (tag, markers, the command line) go out together; a large literal goes out from where
  // it lies instead of being copied next to them.
  constexpr std::size_t kCopyLimit = 64 * 1024;
  std::string small;
  for (std::string_view part : parts) {
    if (part.size() < kCopyLimit) {
      small += part;
      continue;
    }
    if (!small.empty()) {
      if (Error e = write(ctx, small)) return e;
      small.clear();
    }
    if (Error e = write(ctx, part)) return e;
  }
  if (!small.empty()) return write(ctx, small);
  return {};
}

Result<Response> Conn::readResponse(const base::Context& ctx) {
  if (Error e = brokenError()) return fail(e);
  for (;;) {
    auto framed = framer_.step(buffer_, offset_);
    if (!framed) return fail(breakWith(framed.error()));
    if (*framed) {
      if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
      }
      auto parsed = parseResponse(std::move(**framed));
      if (!parsed) return fail(breakWith(parsed.error()));
      return parsed;
    }
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    } else if (offset_ > (1u << 20)) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    constexpr std::size_t chunk = 1 << 16;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    auto n = stream_->read(ctx, buffer_.data() + old, chunk);
    buffer_.resize(old + (n ? *n : 0));
    if (!n) {
      if (base::is(n.error(), net::ErrEOF()) && !byeText_.empty()) {
        return fail(breakWith(errorf("imap: connection closed by server: {}", byeText_)));
      }
      return fail(breakWith(errorf("imap: read response: {}", n.error())));
    }
  }
}

Result<StatusResponse> Conn::readGreeting(const base::Context& ctx) {
  BASE_TRY(auto r, readResponse(ctx));
  const auto* st = std::get_if<StatusResponse>(&r);
  if (!st || st->tag != "*") return fail(breakWith(Error("imap: unexpected greeting")));
  noteUntagged(r);
  if (st->status == Status::BYE) return fail(errorf("imap: server refused the connection: {}", st->text));
  if (st->status != Status::OK && st->status != Status::PREAUTH) {
    return fail(errorf("imap: unexpected greeting status {}", statusName(st->status)));
  }
  preauth_ = st->status == Status::PREAUTH;
  return *st;
}

Error Conn::startTLS(const base::Context& ctx, const net::TLSOptions& tls) {
  if (preauth_) return breakWith(Error("STARTTLS: imap: the server greeted with PREAUTH, so TLS cannot be started"));
  if (Error e = run(ctx, Command("STARTTLS"))) return breakWith(errorf("STARTTLS: {}", e));
  // Anything after the OK arrived unprotected and may have been injected: drop it, and ask again for the
  // capabilities that were announced in the clear (RFC 3501 section 6.2.1).
  buffer_.clear();
  offset_ = 0;
  framer_.reset();
  caps_.reset();
  if (Error e = stream_->startTLS(ctx, tls)) return breakWith(e);
  if (Error e = run(ctx, Command("CAPABILITY"))) return errorf("CAPABILITY after STARTTLS: {}", e);
  return {};
}

namespace {

// RFC 3501 section 6.2.3: the client must not send LOGIN when the server has disabled it. The text
// avoids the word "login" so that the user is pointed at the security setting, not at the password.
Error loginDisabledError() { return Error("imap: the server takes passwords only over TLS"); }

}  // namespace

Result<StatusResponse> Conn::login(const base::Context& ctx, std::string_view username, std::string_view password) {
  BASE_TRY(auto caps, capabilities(ctx));
  if (hasCapability("LOGINDISABLED")) return fail(loginDisabledError());
  caps_.reset();
  return execute(ctx, Command("LOGIN").string(username).string(password));
}

Result<std::vector<StatusResponse>> Conn::loginPipelined(const base::Context& ctx, std::string_view username,
                                                         std::string_view password, const std::vector<Command>& then,
                                                         std::optional<StatusResponse>* loginDone,
                                                         const UntaggedHandler& onUntagged) {
  BASE_TRY(auto caps, capabilities(ctx));
  if (hasCapability("LOGINDISABLED")) return fail(loginDisabledError());
  std::vector<Command> commands{Command("LOGIN").string(username).string(password)};
  commands.insert(commands.end(), then.begin(), then.end());
  // Rendered while the announced literal forms still apply; the login's completion announces new ones.
  BASE_TRY(auto flight, renderFlight(commands));
  caps_.reset();
  return fly(ctx, std::move(flight), commands.size(), onUntagged, [&](std::size_t i, const StatusResponse& st) {
    if (i == 0) *loginDone = st;
  });
}

Error Conn::send(const base::Context& ctx, const Command& command) {
  const std::vector<std::string> chunks = command.render(nextTag(), nonSync());
  if (chunks.size() != 1) return Error("imap: a command sent without waiting needs a synchronising literal");
  if (Error e = brokenError()) return e;
  return write(ctx, chunks[0]);
}

Result<StatusResponse> Conn::execute(const base::Context& ctx, const Command& command,
                                     const UntaggedHandler& onUntagged, const ContinuationHandler& onContinuation) {
  const std::string tag = nextTag();
  const Command::Wire wire = command.renderWire(tag, nonSync());
  const auto& chunks = wire.chunks;
  if (Error e = brokenError()) return fail(e);
  if (Error e = writeParts(ctx, chunks[0])) return fail(e);
  std::size_t next = 1;
  Error aborted;
  for (;;) {
    BASE_TRY(auto r, readResponse(ctx));
    if (auto* st = std::get_if<StatusResponse>(&r); st && st->tag != "*") {
      if (st->tag != tag) {
        return fail(breakWith(errorf("imap: unexpected tagged response {}", base::quoted(st->tag))));
      }
      noteUntagged(r);
      if (aborted) return fail(aborted);
      return std::move(*st);
    }
    if (auto* cont = std::get_if<Continuation>(&r)) {
      if (next < chunks.size()) {
        if (Error e = writeParts(ctx, chunks[next++])) return fail(e);
        continue;
      }
      std::string answer;
      if (onContinuation && !aborted) {
        auto reply = onContinuation(cont->text);
        if (reply) {
          answer = *reply + "\r\n";
        } else {
          aborted = reply.error();
          answer = "*\r\n";  // cancels the SASL exchange; the server then completes the command
        }
      } else {
        return fail(breakWith(Error("imap: unexpected continuation request")));
      }
      if (Error e = write(ctx, answer)) return fail(e);
      continue;
    }
    noteUntagged(r);
    if (onUntagged) onUntagged(r);
  }
}

Error Conn::run(const base::Context& ctx, const Command& command, const UntaggedHandler& onUntagged) {
  BASE_TRY(auto done, execute(ctx, command, onUntagged));
  if (done.status != Status::OK) return completionError(done);
  return {};
}

Result<std::vector<StatusResponse>> Conn::pipeline(const base::Context& ctx, const std::vector<Command>& commands,
                                                   const UntaggedHandler& onUntagged) {
  BASE_TRY(auto flight, renderFlight(commands));
  return fly(ctx, std::move(flight), commands.size(), onUntagged);
}

Result<Conn::Flight> Conn::renderFlight(const std::vector<Command>& commands) {
  Flight flight;
  for (const Command& command : commands) {
    std::string tag = nextTag();
    const std::vector<std::string> chunks = command.render(tag, nonSync());
    if (chunks.size() != 1) return fail(Error("imap: a pipelined command needs a synchronising literal"));
    flight.wire += chunks[0];
    flight.indexOfTag.emplace(std::move(tag), flight.indexOfTag.size());
  }
  return flight;
}

Result<std::vector<StatusResponse>> Conn::fly(const base::Context& ctx, Flight flight, std::size_t count,
                                              const UntaggedHandler& onUntagged, const CompletionHandler& onCompletion) {
  std::vector<StatusResponse> done(count);
  if (count == 0) return done;
  if (Error e = brokenError()) return fail(e);
  if (Error e = write(ctx, flight.wire)) return fail(e);
  std::size_t left = count;
  while (left > 0) {
    BASE_TRY(auto r, readResponse(ctx));
    if (auto* st = std::get_if<StatusResponse>(&r); st && st->tag != "*") {
      auto it = flight.indexOfTag.find(st->tag);
      if (it == flight.indexOfTag.end()) {
        return fail(breakWith(errorf("imap: unexpected tagged response {}", base::quoted(st->tag))));
      }
      noteUntagged(r);
      if (onCompletion) onCompletion(it->second, *st);
      done[it->second] = std::move(*st);
      flight.indexOfTag.erase(it);
      --left;
      continue;
    }
    if (std::holds_alternative<Continuation>(r)) {
      return fail(breakWith(Error("imap: unexpected continuation request")));
    }
    noteUntagged(r);
    if (onUntagged) onUntagged(r);
  }
  return done;
}

Result<std::vector<std::string>> Conn::capabilities(const base::Context& ctx) {
  if (!caps_) {
    if (Error e = run(ctx, Command("CAPABILITY"))) return fail(e);
  }
  if (!caps_) return std::vector<std::string>();
  return *caps_;
}

}  // namespace mail::imap
