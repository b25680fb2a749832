// Connecting and authenticating, the bounded operation runner, logout, and the OAuth SASL mechanisms.
#include "mail/imap/imap.h"

#include "base/base64.h"
#include "base/text.h"

namespace mail {

using base::Context;
using base::Error;
using base::errorf;
using base::fail;
using namespace std::chrono_literals;

namespace {

// Waits that the caller did not bound (greeting, ID, capabilities without a deadline; LOGOUT always).
constexpr auto kDefaultWait = 30s;
constexpr auto kLogoutWait = 5s;

Context boundedContext(const Context& ctx, std::chrono::nanoseconds fallback) {
  return ctx.deadline() ? ctx : ctx.withTimeout(std::chrono::duration_cast<base::Clock::duration>(fallback));
}

// While alive, every wait on the connection's stream also ends at the context's end, so an operation
// that waits under a context of its own still stops at the caller's time limit.
class OuterLimit final {
 public:
  OuterLimit(imap::Conn& conn, const Context& ctx) : stream_(conn.stream()) { stream_.setOuterLimit(&ctx); }
  ~OuterLimit() { stream_.setOuterLimit(nullptr); }
  OuterLimit(const OuterLimit&) = delete;
  OuterLimit& operator=(const OuterLimit&) = delete;

 private:
  net::Stream& stream_;
};

// Runs op on the calling thread within the context's time limit; returns its error, or the context's
// error after aborting the connection. `timedOut` tells the two apart.
Error runBounded(const Context& ctx, imap::Conn& conn, const IMAPOperation& op, bool* timedOut) {
  *timedOut = false;
  if (Error e = ctx.err()) return e;
  Error opError;
  {
    const OuterLimit limit(conn, ctx);
    opError = op(conn);
  }
  // An operation that failed because the time limit ran out counts as a time-out: whatever it left
  // half-read on the connection makes the connection unusable.
  if (opError && ctx.done()) {
    conn.abort();
    *timedOut = true;
    return ctx.err();
  }
  return opError;
}

struct Dialled {
  std::unique_ptr<imap::Conn> conn;
  bool greeted = false;
  bool preauth = false;
};

// TCP, then TLS by mode; for STARTTLS the plaintext greeting and the upgrade come first.
base::Result<Dialled> dialIMAP(const Context& ctx, const Server& server, const net::TLSOptions& tls,
                               std::chrono::nanoseconds dialTimeout) {
  BASE_TRY(auto stream, net::Stream::dial(ctx, server.Host, server.Port, dialTimeout));
  // The handshake and the STARTTLS exchange share the dial's time-out.
  const Context handshakeCtx = ctx.withTimeout(std::chrono::duration_cast<base::Clock::duration>(dialTimeout));
  if (server.TLS == kTLSSSL) {
    if (Error e = stream->startTLS(handshakeCtx, tls)) return fail(e);
  }
  Dialled d;
  d.conn = std::make_unique<imap::Conn>(std::move(stream));
  if (server.TLS == kTLSStartTLS) {
    BASE_TRY(auto greeting, d.conn->readGreeting(handshakeCtx));
    if (Error e = d.conn->startTLS(handshakeCtx, tls)) return fail(e);
    d.greeted = true;
  }
  return d;
}

bool hasCap(const std::vector<std::string>& caps, std::string_view name) {
  for (const std::string& c : caps) {
    if (c == name) return true;
  }
  return false;
}

// The preset keys of the providers whose servers want an ID before they serve a client, by mail domain.
std::string idProviderForDomain(std::string_view domain) {
  struct Entry {
    std::string_view domain, provider;
  };
  static constexpr Entry table[] = {{"qq.com", "qq"},   {"foxmail.com", "qq"}, {"vip.qq.com", "qq"},
                                    {"163.com", "163"}, {"126.com", "126"},    {"yeah.net", "yeah"}};
  for (const Entry& e : table) {
    if (e.domain == domain) return std::string(e.provider);
  }
  return "custom";
}

imap::Command idCommand() {
  return imap::Command("ID").raw(R"(("name" "Ostra Mail" "version" "1.0.0" "os" "windows" "vendor" "Ostra Mail"))");
}

// Whether LOGIN may go out with the commands behind it without waiting for its answer: only over TLS
// (the password and what follows are then protected), only when the server allows LOGIN, and only when
// neither argument needs a literal the server would first have to accept with "+" (LITERAL+ takes them
// without asking). A literal the server asks for would take the pipelined lines as the password's bytes.
bool canPipelineLogin(imap::Conn& conn, const Account& account, std::string_view secret) {
  if (base::asciiLower(account.Auth) == "oauth2" || !conn.stream().isTLS()) return false;
  if (conn.hasCapability("LOGINDISABLED")) return false;
  if (conn.hasCapability("LITERAL+")) return true;
  return imap::stringForm(account.Username) != imap::StringForm::Literal &&
         imap::stringForm(secret) != imap::StringForm::Literal;
}

// LOGIN, the ID where one is sent, and EXAMINE of `folder` in one flight. A refused LOGIN is the answer
// that counts (the commands behind it fail harmlessly, for want of a session). A refused EXAMINE after a
// good login leaves nothing examined: the summary sync then selects the folder itself and reports it.
Error loginAndExamine(const Context& ctx, imap::Conn& conn, const Account& account, std::string_view secret,
                      bool sendID, const std::string& folder, bool* answered,
                      std::optional<Client::Examined>* examined) {
  *answered = false;
  std::vector<imap::Command> then;
  if (sendID) then.push_back(idCommand());
  then.push_back(imap::Command("EXAMINE").mailbox(folder));
  std::uint32_t exists = 0;
  std::optional<imap::StatusResponse> login;
  auto done = conn.loginPipelined(ctx, account.Username, secret, then, &login, [&](imap::Response& r) {
    const auto* n = std::get_if<imap::NumberData>(&r);
    if (n && n->name == "EXISTS") exists = n->number;
  });
  // A refusal counts even when the server hung up before answering what followed it.
  if (login && login->status != imap::Status::OK) {
    *answered = true;
    return imap::completionError(*login);
  }
  if (!done) return done.error();
  *answered = true;
  if (done->back().status == imap::Status::OK) *examined = Client::Examined{folder, exists};
  return {};
}

// `answered` tells whether the server judged the credentials (a completion to LOGIN or AUTHENTICATE, or
// a challenge after the initial response), as opposed to a connection that failed or fell silent first.
Error authenticate(const Context& ctx, imap::Conn& conn, const Account& account, std::string_view secret,
                   bool* answered) {
  *answered = false;
  if (base::asciiLower(account.Auth) != "oauth2") {
    BASE_TRY(auto done, conn.login(ctx, account.Username, secret));
    *answered = true;
    return done.status == imap::Status::OK ? Error() : imap::completionError(done);
  }
  BASE_TRY(auto caps, conn.capabilities(ctx));
  std::unique_ptr<SASLClient> sasl = oauthSASLClient(caps, secret, account);
  const bool initialInline = hasCap(caps, "SASL-IR");
  auto [mechanism, initial] = sasl->Start();
  imap::Command command("AUTHENTICATE");
  command.raw(mechanism);
  if (initialInline) command.raw(initial.empty() ? "=" : base::base64Encode(initial));
  bool initialSent = initialInline;
  Error challenged;
  conn.forgetCapabilities();
  auto done = conn.execute(ctx, command, {}, [&](std::string_view text) -> base::Result<std::string> {
    if (!initialSent) {
      initialSent = true;
      return base::base64Encode(initial);
    }
    const base::Base64Decoded decoded = base::base64Decode(base::trimAsciiSpace(text));
    auto answer = sasl->Next(decoded.complete ? std::string_view(decoded.data) : text);
    if (!answer) {
      // A challenge after our token is the server's refusal, even if it hangs up before completing.
      *answered = true;
      challenged = answer.error();
      return answer;
    }
    return base::base64Encode(*answer);
  });
  if (!done) return challenged ? challenged : done.error();
  *answered = true;
  if (done->status != imap::Status::OK) return imap::completionError(*done);
  return {};
}

}  // namespace

std::chrono::nanoseconds dialTimeoutForContext(const Context& ctx) {
  if (auto left = ctx.remaining(); left && *left > base::Clock::duration::zero() && *left < kDefaultWait) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(*left);
  }
  return kDefaultWait;
}

bool shouldSendIMAPID(const Account& account) {
  std::string provider = base::toLower(base::trimSpace(account.Provider));
  if (provider.empty() || provider == "custom") provider = idProviderForDomain(domainOfEmail(account.Email));
  return provider == "qq" || provider == "163" || provider == "126" || provider == "yeah";
}

net::TLSOptions tlsConfigForHost(std::string_view host) { return net::TLSOptions{std::string(host), {}}; }

std::pair<std::string, std::string> xoauth2SASLClient::Start() {
  return {"XOAUTH2", "user=" + username_ + "\x01" "auth=Bearer " + token_ + "\x01\x01"};
}

base::Result<std::string> xoauth2SASLClient::Next(std::string_view challenge) {
  return fail(errorf("mail: XOAUTH2 authentication failed: {}", base::trimSpace(challenge)));
}

std::pair<std::string, std::string> oauthBearerSASLClient::Start() {
  std::string gs2 = "n,";
  if (!username_.empty()) gs2 += "a=" + username_;
  gs2 += ",";
  return {"OAUTHBEARER", gs2 + "\x01" "host=" + host_ + "\x01" "port=" + std::to_string(port_) +
                             "\x01" "auth=Bearer " + token_ + "\x01\x01"};
}

base::Result<std::string> oauthBearerSASLClient::Next(std::string_view challenge) {
  return fail(errorf("mail: OAUTHBEARER authentication failed: {}", base::trimSpace(challenge)));
}

std::unique_ptr<SASLClient> oauthSASLClient(const std::vector<std::string>& caps, std::string_view token,
                                            const Account& account) {
  if (hasCap(caps, "AUTH=XOAUTH2") || !hasCap(caps, "AUTH=OAUTHBEARER")) {
    return std::make_unique<xoauth2SASLClient>(account.Username, std::string(token));
  }
  return std::make_unique<oauthBearerSASLClient>(account.Username, std::string(token), account.IMAP.Host,
                                                 account.IMAP.Port);
}

Error waitIMAPCommand(const Context& ctx, imap::Conn& conn, const IMAPOperation& op) {
  bool timedOut = false;
  return runBounded(ctx, conn, op, &timedOut);
}

base::Result<std::unique_ptr<Client>> Connect(const Context& ctx, std::string_view secret, const Account& input,
                                              const ConnectOptions& options) {
  Account account = input;
  if (base::trimSpace(account.IMAP.Host).empty()) return fail(invalidAccount("IMAP host is empty"));
  account.IMAP = normalizedServer(account.IMAP.Host, account.IMAP.Port, account.IMAP.TLS, true);
  if (base::trimSpace(account.Username).empty()) account.Username = account.Email;
  if (base::trimSpace(account.Auth).empty()) account.Auth = "password";
  if (base::asciiLower(account.Auth) == "oauth2" && base::trimSpace(secret).empty()) {
    return fail(invalidAccount("OAuth2 access token is empty"));
  }
  net::TLSOptions tls = tlsConfigForHost(account.IMAP.Host);
  tls.extraCAFile = options.extraCAFile;
  const std::string address = account.IMAP.Address();

  // Every step below waits on the calling thread: the stream ends each wait at the time limit.
  auto dialResult = dialIMAP(ctx, account.IMAP, tls, dialTimeoutForContext(ctx));
  if (!dialResult) {
    // The dial may notice the time limit in any of its steps; either way the caller sees the limit.
    if (Error limit = ctx.err()) return fail(limit);
    return fail(errorf("mail: connect to IMAP {}: {}", address, dialResult.error()));
  }
  Dialled dialled = std::move(*dialResult);
  imap::Conn& conn = *dialled.conn;

  if (!dialled.greeted) {
    auto greeting = conn.readGreeting(boundedContext(ctx, kDefaultWait));
    if (!greeting) {
      conn.close();
      return fail(errorf("mail: IMAP greeting from {}: {}", address, greeting.error()));
    }
    dialled.preauth = greeting->status == imap::Status::PREAUTH;
  }

  const bool sendID = shouldSendIMAPID(account);
  bool idSent = false;
  std::optional<Client::Examined> examined;
  if (!dialled.preauth) {
    bool answered = false;
    Error refusal;
    const Error err = waitIMAPCommand(ctx, conn, [&](imap::Conn& c) {
      // The capabilities decide whether the flight is safe: from the greeting, or asked for now.
      if (!base::trimSpace(options.examine).empty() && c.capabilities(ctx) && canPipelineLogin(c, account, secret)) {
        idSent = sendID;
        refusal = loginAndExamine(ctx, c, account, secret, sendID, options.examine, &answered, &examined);
      } else {
        refusal = authenticate(ctx, c, account, secret, &answered);
      }
      return refusal;
    });
    if (err) {
      conn.close();
      if (answered) return fail(errorf("mail: IMAP authentication for {} failed: {}", account.Username, refusal));
      // A time-out or a dropped connection says nothing about the credentials: worded as what it is.
      return fail(errorf("mail: IMAP sign-in at {} did not finish: {}", address, err));
    }
  }

  if (sendID && !idSent) {
    // Some providers refuse to serve a client that has not said who it is; what they answer is ignored.
    (void)conn.execute(boundedContext(ctx, kDefaultWait), idCommand());
  }

  auto caps = conn.capabilities(boundedContext(ctx, kDefaultWait));
  return std::unique_ptr<Client>(new Client(std::move(account), std::move(dialled.conn),
                                            caps ? std::move(*caps) : std::vector<std::string>(), std::move(examined)));
}

Client::Client(Account account, std::unique_ptr<imap::Conn> conn, std::vector<std::string> caps,
               std::optional<Examined> examined)
    : account_(std::move(account)), conn_(std::move(conn)), caps_(std::move(caps)), examined_(std::move(examined)) {}

Client::~Client() { (void)Close(); }

bool Client::hasCapability(std::string_view upperName) const { return hasCap(caps_, upperName); }

Error Client::Do(const Context& ctx, const IMAPOperation& op) {
  std::lock_guard lock(mu_);
  if (closed_ || !conn_) return ErrNotConnected();
  bool timedOut = false;
  Error err = runBounded(ctx, *conn_, op, &timedOut);
  examined_.reset();
  if (timedOut) {
    conn_->close();
    conn_.reset();
    closed_ = true;
  }
  return err;
}

Error Client::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  if (!conn_) return {};
  // The session ends when we hang up whatever the server answers, so its reply is not waited for: a
  // short-lived connection would otherwise spend a whole round trip on a goodbye.
  (void)conn_->send(Context().withTimeout(kLogoutWait), imap::Command("LOGOUT"));
  conn_->close();
  conn_.reset();
  return {};
}

}  // namespace mail
