// SMTP protocol over net::Stream (RFC 5321, 3207, 4954) with SASL from GNU SASL and XOAUTH2 by hand.
#include "mail/smtp/smtp.h"

#include <fmt/format.h>
#include <gsasl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "net/stream.h"

namespace mail {

using base::Error;
using base::errorf;
using base::fail;
using namespace std::chrono_literals;

namespace {

constexpr auto kCommandTimeout = 30s;
constexpr std::size_t kMaxReplyLine = 65'536;
constexpr std::size_t kMaxReplyLines = 1'000;
constexpr std::size_t kDataChunk = 256 * 1024;

// A connection's reading side and the command/reply exchange on it.
class Session final {
 public:
  explicit Session(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}
  ~Session() { stream_->close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  net::Stream& stream() { return *stream_; }

  base::Result<SMTPReply> readReply(const base::Context& parent) {
    const base::Context ctx = parent.withTimeout(kCommandTimeout);
    SMTPReply reply;
    while (true) {
      auto line = readLine(ctx);
      if (!line) return fail(line.error());
      if (line->size() < 3 || !std::all_of(line->begin(), line->begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) ||
          (line->size() > 3 && (*line)[3] != ' ' && (*line)[3] != '-')) {
        return fail(errorf("smtp: malformed reply {}", base::quoted(base::cutCodePoints(*line, 200))));
      }
      const int code = ((*line)[0] - '0') * 100 + ((*line)[1] - '0') * 10 + ((*line)[2] - '0');
      if (reply.code != 0 && code != reply.code) return fail(errorf("smtp: reply codes {} and {} mixed", reply.code, code));
      reply.code = code;
      if (reply.lines.size() >= kMaxReplyLines) return fail(Error("smtp: reply has too many lines"));
      reply.lines.push_back(line->size() > 4 ? line->substr(4) : "");
      if (line->size() == 3 || (*line)[3] == ' ') return reply;
    }
  }

  base::Error write(const base::Context& parent, std::string_view data) {
    const base::Context ctx = parent.withTimeout(kCommandTimeout);
    return stream_->write(ctx, data);
  }

  // Sends one command line and reads the reply.
  base::Result<SMTPReply> command(const base::Context& ctx, std::string_view line) {
    if (Error e = write(ctx, std::string(line) + "\r\n"); e) return fail(e);
    return readReply(ctx);
  }

  // Bytes the server sent before a TLS handshake must not be read as protected data.
  void discardBuffered() { buffer_.clear(); }

 private:
  base::Result<std::string> readLine(const base::Context& ctx) {
    while (true) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (buffer_.size() > kMaxReplyLine) return fail(Error("smtp: reply line too long"));
      char chunk[4096];
      BASE_TRY(auto n, stream_->read(ctx, chunk, sizeof chunk));
      buffer_.append(chunk, n);
    }
  }

  std::unique_ptr<net::Stream> stream_;
  std::string buffer_;
};

std::vector<std::string> extensionsOf(const SMTPReply& ehlo) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) out.push_back(ehlo.lines[i]);
  return out;
}

// The parameters of an extension line ("AUTH PLAIN LOGIN" → {"PLAIN", "LOGIN"}), or nullopt when absent.
std::optional<std::vector<std::string>> extension(const std::vector<std::string>& extensions, std::string_view name) {
  for (const std::string& line : extensions) {
    const auto words = base::fields(line);
    if (words.empty() || base::asciiLower(words[0]) != base::asciiLower(name)) continue;
    std::vector<std::string> params;
    for (std::size_t i = 1; i < words.size(); ++i) params.emplace_back(words[i]);
    return params;
  }
  return std::nullopt;
}

Error replyError(std::string_view step, const SMTPReply& reply) {
  return errorf("smtp: {}: {}", step, reply.text());
}

// A refusal the outbox acts on: the code travels with the text, so a 5xx is never taken for a network fault.
Error refusalError(std::string_view step, const SMTPReply& reply, bool authentication = false) {
  return Error::withPayload(fmt::format("smtp: {}: {}", step, reply.text()), SMTPRefusal{reply.code, authentication});
}

// Envelope addresses go into command lines: anything that could end the line or the address is refused.
Error checkEnvelopeAddress(std::string_view address) {
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7F || c == '<' || c == '>') return errorf("smtp: invalid address {}", base::quoted(address));
  }
  if (address.empty()) return Error("smtp: empty address");
  return {};
}

bool needsUTF8(std::string_view address) {
  return std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

struct GsaslDeleter {
  void operator()(Gsasl* ctx) const { gsasl_done(ctx); }
  void operator()(Gsasl_session* session) const { gsasl_finish(session); }
};

// Servers speak first in these: the client has no initial response.
bool serverFirst(std::string_view mechanism) { return mechanism == "LOGIN" || mechanism == "CRAM-MD5"; }

std::string saslText(int rc) { return gsasl_strerror(rc); }

// Gives a "-PLUS" mechanism the connection's channel binding. GNU SASL takes it base64-encoded and
// announces tls-exporter when that property is set, tls-unique otherwise; only the property of the
// binding's own kind is set, so what the client announces is what the data is. Other mechanisms get
// nothing: GNU SASL 2.2's plain SCRAM client fails its first step when binding data is set.
void setChannelBinding(Gsasl_session* sasl, std::string_view mechanism,
                       const std::optional<net::ChannelBinding>& binding) {
  if (!binding || !mechanism.ends_with("-PLUS")) return;
  const Gsasl_property property =
      binding->type == net::ChannelBinding::Type::TLSExporter ? GSASL_CB_TLS_EXPORTER : GSASL_CB_TLS_UNIQUE;
  gsasl_property_set(sasl, property, base::base64Encode(binding->data).c_str());
}

Error authenticateSASL(const base::Context& ctx, Session& session, std::string_view mechanism,
                       const std::string& username, const std::string& secret,
                       const std::optional<net::ChannelBinding>& binding) {
  Gsasl* rawContext = nullptr;
  if (int rc = gsasl_init(&rawContext); rc != GSASL_OK) return errorf("smtp: SASL: {}", saslText(rc));
  std::unique_ptr<Gsasl, GsaslDeleter> context(rawContext);
  Gsasl_session* rawSession = nullptr;
  const std::string mech(mechanism);
  if (int rc = gsasl_client_start(context.get(), mech.c_str(), &rawSession); rc != GSASL_OK) {
    return errorf("smtp: SASL {}: {}", mech, saslText(rc));
  }
  std::unique_ptr<Gsasl_session, GsaslDeleter> sasl(rawSession);
  gsasl_property_set(sasl.get(), GSASL_AUTHID, username.c_str());
  gsasl_property_set(sasl.get(), GSASL_PASSWORD, secret.c_str());
  setChannelBinding(sasl.get(), mech, binding);

  // One step of the mechanism on a base64 challenge; the answer in base64.
  const auto step = [&](const std::string& challenge) -> base::Result<std::string> {
    char* out = nullptr;
    const int rc = gsasl_step64(sasl.get(), challenge.c_str(), &out);
    std::string answer = out ? out : "";
    gsasl_free(out);
    if (rc != GSASL_OK && rc != GSASL_NEEDS_MORE) return fail(errorf("smtp: AUTH {}: {}", mech, saslText(rc)));
    return answer;
  };

  std::string line = "AUTH " + mech;
  if (!serverFirst(mech)) {
    BASE_TRY(auto initial, step(""));
    line += " " + (initial.empty() ? std::string("=") : initial);
  }
  auto reply = session.command(ctx, line);
  while (reply && reply->code == 334) {
    auto answer = step(reply->lines.empty() ? "" : std::string(base::trimAsciiSpace(reply->lines[0])));
    if (!answer) {
      (void)session.command(ctx, "*");  // cancel the exchange; the mechanism's error is what counts
      return answer.error();
    }
    reply = session.command(ctx, *answer);
  }
  if (!reply) return reply.error();
  if (reply->code != 235) return refusalError("authentication failed", *reply, true);
  return {};
}

Error authenticateXOAUTH2(const base::Context& ctx, Session& session, const std::string& username,
                          const std::string& token) {
  const std::string initial = base::base64Encode("user=" + username + "\x01" + "auth=Bearer " + token + "\x01\x01");
  auto reply = session.command(ctx, "AUTH XOAUTH2 " + initial);
  // A refusal arrives as a challenge carrying the details; the empty answer asks for the final reply.
  if (reply && reply->code == 334) reply = session.command(ctx, "");
  if (!reply) return reply.error();
  if (reply->code != 235) return refusalError("authentication failed", *reply, true);
  return {};
}

}  // namespace

std::string SMTPReply::text() const {
  std::string out = std::to_string(code);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? " " : " / ";
    out += lines[i];
  }
  return out;
}

std::string chooseSMTPMechanism(std::string_view auth, bool encrypted, const std::vector<std::string>& offered,
                                bool channelBinding) {
  if (base::asciiLower(base::trimSpace(auth)) == "oauth2") return "XOAUTH2";
  const auto offers = [&](std::string_view mech) {
    return std::any_of(offered.begin(), offered.end(), [&](const std::string& o) { return base::asciiLower(o) == base::asciiLower(mech); });
  };
  if (!encrypted) {
    for (std::string_view mech : {"PLAIN", "LOGIN"}) {
      if (offers(mech)) return std::string(mech);
    }
    for (std::string_view mech : {"SCRAM-SHA-256", "SCRAM-SHA-1", "NTLM", "CRAM-MD5"}) {
      if (offers(mech)) return std::string(mech);
    }
    return {};
  }
  for (std::string_view mech : {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256", "SCRAM-SHA-1-PLUS", "SCRAM-SHA-1", "NTLM",
                                "CRAM-MD5", "PLAIN", "LOGIN"}) {
    if (mech.ends_with("-PLUS") && !channelBinding) continue;
    if (offers(mech)) return std::string(mech);
  }
  return {};
}

std::string dotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\n') {
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      lineStart = true;
      continue;
    }
    if (c == '\r' && (i + 1 == message.size() || message[i + 1] != '\n')) {
      out += "\r\n";  // a lone CR ends a line too
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

base::Result<std::unique_ptr<SMTPClient>> newSMTPClient(std::string_view secret, const Account& account,
                                                         const SMTPOptions& options) {
  if (account.SMTP.Port < 1 || account.SMTP.Port > 65535) {
    return fail(errorf("smtp: invalid port {}", account.SMTP.Port));
  }
  // Only the three normalised spellings: any other text read as "no TLS" would send the secret in the clear.
  const std::string& mode = account.SMTP.TLS;
  if (mode != kTLSSSL && mode != kTLSStartTLS && mode != kTLSNone) {
    return fail(errorf("smtp: unknown security mode {}", base::quoted(mode)));
  }
  return std::unique_ptr<SMTPClient>(new SMTPClient(std::string(secret), account, options));
}

struct SMTPSession::State {
  explicit State(std::unique_ptr<net::Stream> stream) : session(std::move(stream)) {}
  Session session;
  std::vector<std::string> extensions;
  SMTPOptions options;
  bool broken = false;
  bool mailSent = false;  // a transaction ran: the next one starts with RSET
  bool untouched = true;  // the current transaction has not reached DATA
};

SMTPSession::SMTPSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
SMTPSession::~SMTPSession() = default;

bool SMTPSession::usable() const { return !state_->broken; }
bool SMTPSession::untouched() const { return state_->untouched; }

void SMTPSession::quit(const base::Context& ctx) {
  if (!state_->broken) (void)state_->session.command(ctx.withTimeout(5s), "QUIT");
  state_->broken = true;
  state_->session.stream().close();
}

base::Result<std::unique_ptr<SMTPSession>> SMTPClient::open(const base::Context& ctx) const {
  const Server& server = account_.SMTP;
  std::chrono::nanoseconds dialTimeout = kCommandTimeout;
  if (auto left = ctx.remaining()) dialTimeout = std::min<std::chrono::nanoseconds>(dialTimeout, *left);
  BASE_TRY(auto stream, net::Stream::dial(ctx, server.Host, server.Port, dialTimeout));
  auto state = std::make_unique<SMTPSession::State>(std::move(stream));
  state->options = options_;
  Session& session = state->session;
  const net::TLSOptions tls{server.Host, options_.extraCAFile};
  if (server.TLS == kTLSSSL) {
    if (Error e = session.stream().startTLS(ctx.withTimeout(kCommandTimeout), tls); e) return fail(e);
  }

  BASE_TRY(auto greeting, session.readReply(ctx));
  if (greeting.code != 220) return fail(replyError("greeting", greeting));

  auto ehlo = session.command(ctx, "EHLO " + options_.heloName);
  if (!ehlo) return fail(ehlo.error());
  if (ehlo->code != 250) {
    BASE_TRY(auto helo, session.command(ctx, "HELO " + options_.heloName));
    if (helo.code != 250) return fail(replyError("HELO", helo));
    ehlo = SMTPReply{250, {}};
  }
  std::vector<std::string> extensions = extensionsOf(*ehlo);

  if (server.TLS == kTLSStartTLS) {
    // Required: without it nothing else, credentials least of all, is sent.
    if (!extension(extensions, "STARTTLS")) return fail(Error("smtp: server does not offer STARTTLS"));
    BASE_TRY(auto reply, session.command(ctx, "STARTTLS"));
    if (reply.code != 220) return fail(replyError("STARTTLS", reply));
    session.discardBuffered();
    if (Error e = session.stream().startTLS(ctx.withTimeout(kCommandTimeout), tls); e) return fail(e);
    ehlo = session.command(ctx, "EHLO " + options_.heloName);
    if (!ehlo) return fail(ehlo.error());
    if (ehlo->code != 250) return fail(replyError("EHLO", *ehlo));
    extensions = extensionsOf(*ehlo);
  }

  if (!base::trimSpace(secret_).empty()) {
    const auto offered = extension(extensions, "AUTH");
    if (!offered) return fail(Error("smtp: server does not support AUTH"));
    // Taken after any STARTTLS upgrade: the binding is that of the session the credentials travel in.
    const std::optional<net::ChannelBinding> binding = session.stream().channelBinding();
    const std::string mech = chooseSMTPMechanism(account_.Auth, session.stream().isTLS(), *offered, binding.has_value());
    Error authError;
    if (mech == "XOAUTH2") {
      authError = authenticateXOAUTH2(ctx, session, account_.Username, secret_);
    } else if (mech.empty()) {
      std::string list;
      for (const std::string& m : *offered) list += (list.empty() ? "" : " ") + m;
      authError = errorf("smtp: no supported authentication mechanism (server offers {})", list);
    } else {
      authError = authenticateSASL(ctx, session, mech, account_.Username, secret_, binding);
    }
    if (authError) return fail(authError);
  }
  state->extensions = std::move(extensions);
  return std::make_unique<SMTPSession>(std::move(state));
}

Error SMTPSession::send(const base::Context& ctx, const OutgoingMessage& message) {
  if (state_->broken) return Error("smtp: the connection is no longer usable");
  if (Error e = checkEnvelope(message); e) return e;
  // Any way out before the end of this transaction leaves the conversation in an unknown place.
  state_->broken = true;
  state_->untouched = true;
  Session& session = state_->session;
  const std::vector<std::string>& extensions = state_->extensions;
  if (state_->mailSent) {
    BASE_TRY(auto reset, session.command(ctx, "RSET"));
    if (reset.code != 250) return replyError("RSET", reset);
  }
  state_->mailSent = true;

  std::string mailFrom = "MAIL FROM:<" + message.envelopeFrom + ">";
  if (extension(extensions, "SIZE")) mailFrom += " SIZE=" + std::to_string(message.bytes.size());
  bool utf8 = needsUTF8(message.envelopeFrom) ||
              std::any_of(message.recipients.begin(), message.recipients.end(), [](const std::string& r) { return needsUTF8(r); });
  if (utf8) {
    if (!extension(extensions, "SMTPUTF8")) return Error("smtp: the addresses need SMTPUTF8, which the server does not offer");
    mailFrom += " SMTPUTF8";
  }
  BASE_TRY(auto from, session.command(ctx, mailFrom));
  if (from.code != 250) return refusalError("MAIL FROM", from);
  for (const std::string& recipient : message.recipients) {
    BASE_TRY(auto rcpt, session.command(ctx, "RCPT TO:<" + recipient + ">"));
    if (rcpt.code != 250 && rcpt.code != 251) return refusalError("RCPT TO " + recipient, rcpt);
  }
  state_->untouched = false;
  BASE_TRY(auto data, session.command(ctx, "DATA"));
  if (data.code != 354) return refusalError("DATA", data);
  std::string content = dotStuff(message.bytes);
  // The terminating ".\r\n" goes last and alone: until it is written the server cannot take the message.
  content.resize(content.size() - 3);
  for (std::size_t offset = 0; offset < content.size(); offset += kDataChunk) {
    if (Error e = session.write(ctx, std::string_view(content).substr(offset, kDataChunk)); e) return e;
  }
  content.clear();
  content.shrink_to_fit();
  if (state_->options.beforeFinalDot) state_->options.beforeFinalDot();
  if (Error e = session.write(ctx, ".\r\n"); e) return e;
  BASE_TRY(auto accepted, session.readReply(ctx));
  if (accepted.code != 250) {
    // A refusal of the message ends the transaction cleanly: the connection can go on.
    state_->broken = false;
    return refusalError("message refused", accepted);
  }
  state_->broken = false;
  return {};
}

Error checkEnvelope(const OutgoingMessage& message) {
  if (message.recipients.empty()) return Error("smtp: no valid recipients");
  if (Error e = checkEnvelopeAddress(message.envelopeFrom); e) return e;
  for (const std::string& r : message.recipients) {
    if (Error e = checkEnvelopeAddress(r); e) return e;
  }
  return {};
}

Error SMTPClient::deliver(const base::Context& ctx, const OutgoingMessage& message) {
  if (Error e = checkEnvelope(message); e) return e;
  BASE_TRY(auto session, open(ctx));
  if (Error e = session->send(ctx, message); e) return e;
  // Delivered: a failing QUIT changes nothing.
  session->quit(ctx);
  return {};
}

}  // namespace mail
