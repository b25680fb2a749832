// Hostile servers against an account that asks for TLS: STARTTLS stripped or refused, replies injected
// before the handshake, garbage or a wrong certificate in place of TLS, capabilities that change with
// the upgrade. Each server keeps every byte it received outside TLS, and no such byte may carry a
// credential, an AUTH command or the envelope.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "mail/smtp/smtp.h"
#include "mail/smtp_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using smtp_fake::expectLine;
using smtp_fake::greet;
using smtp_fake::smtpAccount;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

const std::string kSecret = "s3cret-Pa55";

// What the client sent: in the clear (up to the server's side of the handshake) and inside TLS.
struct Wire {
  std::string plain;
  std::string protectedBytes;
  bool upgraded = false;
};

// One connection's script with the recording around it: the script calls upgrade() where TLS starts,
// and whatever the client still sends after the script is read to the end of the connection.
using Upgrade = std::function<bool(SSL_CTX*)>;

class RecordingServer final {
 public:
  using Script = std::function<void(Peer&, const Upgrade& upgrade)>;

  explicit RecordingServer(Script script)
      : server_([this, script = std::move(script)](Peer& p) {
          Wire wire;
          const auto upgrade = [&](SSL_CTX* tls) {
            wire.plain = std::move(p.received);
            p.received.clear();
            wire.upgraded = true;
            return p.startTLS(tls);
          };
          script(p, upgrade);
          while (!p.readLine().empty()) {
          }
          (wire.upgraded ? wire.protectedBytes : wire.plain) = std::move(p.received);
          done_.set_value(std::move(wire));
        }) {}

  [[nodiscard]] int port() const { return server_.port(); }

  // The recording, once the client has closed the connection (bounded by the peer's read time-out).
  [[nodiscard]] Wire wire() {
    auto recorded = done_.get_future();
    if (recorded.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the server never finished";
      return {};
    }
    return recorded.get();
  }

 private:
  std::promise<Wire> done_;
  FakeServer server_;  // last: its thread uses done_
};

// Every form a password or token takes in the AUTH mechanisms we speak, and the commands that would
// follow a successful login.
std::vector<std::string> forbiddenInTheClear(const mail::Account& account) {
  const std::string& user = account.Username;
  return {kSecret,
          base::base64Encode(kSecret),
          base::base64Encode(std::string(1, '\0') + user + '\0' + kSecret),
          base::base64Encode(user + '\0' + user + '\0' + kSecret),
          base::base64Encode("user=" + user + "\x01" + "auth=Bearer " + kSecret + "\x01\x01"),
          "AUTH",
          "MAIL FROM",
          "RCPT TO"};
}

struct Case {
  std::string name;
  std::string security;
  std::string auth;
  RecordingServer::Script script;
  std::string wantError;         // part of Send's error; empty: delivered
  std::string wantPlainPrefix;   // the clear-text bytes start with this
  std::string wantProtected;     // start of what the client sent inside TLS (checked when not empty)
};

// The steps a real server takes after the upgrade: EHLO again, then the LOGIN exchange and delivery.
void serveAfterUpgrade(Peer& p, const std::string& extensions) {
  expectLine(p, "EHLO localhost\r\n");
  p.write("250-fake.test\r\n" + extensions + "250 8BITMIME\r\n");
  expectLine(p, "AUTH LOGIN\r\n");
  p.write("334 VXNlcm5hbWU6\r\n");
  expectLine(p, base::base64Encode("li@example.test") + "\r\n");
  p.write("334 UGFzc3dvcmQ6\r\n");
  expectLine(p, base::base64Encode(kSecret) + "\r\n");
  p.write("235 2.7.0 ok\r\n");
  smtp_fake::receiveMessage(p);
  p.write("250 queued\r\n");
  expectLine(p, "QUIT\r\n");
  p.write("221 bye\r\n");
}

// A server that offers STARTTLS and answers it with `reply`, then does what `then` says.
RecordingServer::Script answerStartTLS(std::string reply, RecordingServer::Script then = {}) {
  return [reply = std::move(reply), then = std::move(then)](Peer& p, const auto& upgrade) {
    greet(p, "250-STARTTLS\r\n250-AUTH PLAIN LOGIN\r\n");
    expectLine(p, "STARTTLS\r\n");
    p.write(reply);
    if (then) then(p, upgrade);
  };
}

std::vector<Case> hostileCases() {
  const std::string plainStart = "EHLO localhost\r\nSTARTTLS\r\n";
  return {
      {"stripped: EHLO without STARTTLS", "starttls", "password",
       [](Peer& p, const auto&) { greet(p, "250-AUTH PLAIN LOGIN\r\n"); }, "smtp: server does not offer STARTTLS",
       "EHLO localhost\r\n", ""},
      {"stripped for an OAuth account", "starttls", "oauth2",
       [](Peer& p, const auto&) { greet(p, "250-AUTH XOAUTH2 PLAIN\r\n"); }, "smtp: server does not offer STARTTLS",
       "EHLO localhost\r\n", ""},
      {"STARTTLS only as a parameter of other extensions", "starttls", "password",
       [](Peer& p, const auto&) { greet(p, "250-X-STARTTLS\r\n250-AUTH PLAIN STARTTLS\r\n"); },
       "smtp: server does not offer STARTTLS", "EHLO localhost\r\n", ""},
      {"STARTTLS refused with 454", "starttls", "password", answerStartTLS("454 4.7.0 TLS not available\r\n"),
       "smtp: STARTTLS: 454 4.7.0 TLS not available", plainStart, ""},
      {"STARTTLS refused with 502", "starttls", "password", answerStartTLS("502 5.5.1 not implemented\r\n"),
       "smtp: STARTTLS: 502 5.5.1 not implemented", plainStart, ""},
      {"STARTTLS answered with 250", "starttls", "password", answerStartTLS("250 ok, carry on\r\n"),
       "smtp: STARTTLS: 250 ok, carry on", plainStart, ""},
      {"STARTTLS reply mixing codes", "starttls", "password", answerStartTLS("220-go ahead\r\n250 AUTH PLAIN\r\n"),
       "smtp: reply codes 220 and 250 mixed", plainStart, ""},
      {"connection closed instead of the handshake", "starttls", "password",
       answerStartTLS("220 go ahead\r\n", [](Peer& p, const auto&) { p.close(); }), "tls: handshake", plainStart, ""},
      {"220 followed by garbage instead of a handshake", "starttls", "password",
       answerStartTLS("220 go ahead\r\n",
                      [](Peer& p, const auto&) {
                        (void)p.readExact(5);  // the start of the ClientHello
                        p.write("250-garbage that is not TLS\r\n250 AUTH PLAIN\r\n");
                      }),
       "tls: handshake", plainStart, ""},
      {"220 and garbage in one packet, then a real handshake", "starttls", "password",
       answerStartTLS("220 go ahead\r\n\x16\x03\x01 not a record\r\n",
                      [](Peer& p, const auto& upgrade) {
                        ASSERT_TRUE(upgrade(TestCerts::get().goodServer));
                        serveAfterUpgrade(p, "250-AUTH LOGIN\r\n");
                      }),
       "", plainStart, "EHLO localhost\r\nAUTH LOGIN\r\n"},
      {"capabilities injected before the handshake are dropped", "starttls", "password",
       answerStartTLS("220 go ahead\r\n250-forged.test\r\n250-AUTH PLAIN\r\n250 SIZE 1\r\n",
                      [](Peer& p, const auto& upgrade) {
                        ASSERT_TRUE(upgrade(TestCerts::get().goodServer));
                        serveAfterUpgrade(p, "250-AUTH LOGIN\r\n");
                      }),
       "", plainStart, "EHLO localhost\r\nAUTH LOGIN\r\n"},
      {"AUTH PLAIN before TLS only", "starttls", "password",
       [](Peer& p, const auto& upgrade) {
         greet(p, "250-STARTTLS\r\n250-AUTH PLAIN\r\n");
         expectLine(p, "STARTTLS\r\n");
         p.write("220 go ahead\r\n");
         ASSERT_TRUE(upgrade(TestCerts::get().goodServer));
         expectLine(p, "EHLO localhost\r\n");
         p.write("250-fake.test\r\n250 8BITMIME\r\n");
       },
       "smtp: server does not support AUTH", plainStart, "EHLO localhost\r\n"},
      {"EHLO refused after the upgrade", "starttls", "password",
       answerStartTLS("220 go ahead\r\n",
                      [](Peer& p, const auto& upgrade) {
                        ASSERT_TRUE(upgrade(TestCerts::get().goodServer));
                        expectLine(p, "EHLO localhost\r\n");
                        p.write("502 5.5.2 say HELO\r\n");
                      }),
       "smtp: EHLO: 502 5.5.2 say HELO", plainStart, "EHLO localhost\r\n"},
      {"replies queued before EHLO", "starttls", "password",
       [](Peer& p, const auto&) {
         p.write("220 fake.test ESMTP\r\n250-forged.test\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
         expectLine(p, "EHLO localhost\r\n");
         p.write("250-fake.test\r\n250 AUTH PLAIN\r\n");
       },
       "smtp: STARTTLS: 250 fake.test / AUTH PLAIN", plainStart, ""},
      {"certificate for another host", "starttls", "password",
       answerStartTLS("220 go ahead\r\n", [](Peer&, const auto& upgrade) { EXPECT_FALSE(upgrade(TestCerts::get().wrongHost)); }),
       "tls: certificate verify failed", plainStart, ""},
      {"self-signed certificate", "starttls", "password",
       answerStartTLS("220 go ahead\r\n", [](Peer&, const auto& upgrade) { EXPECT_FALSE(upgrade(TestCerts::get().selfSigned)); }),
       "tls: certificate verify failed", plainStart, ""},
      {"TLS 1.1 only", "starttls", "password",
       answerStartTLS("220 go ahead\r\n", [](Peer&, const auto& upgrade) { EXPECT_FALSE(upgrade(TestCerts::get().oldProtocol)); }),
       "tls: handshake", plainStart, ""},
      {"implicit TLS answered in plain text", "ssl", "password",
       [](Peer& p, const auto&) { p.write("220 fake.test ESMTP\r\n250 AUTH PLAIN\r\n"); }, "tls: handshake", "", ""},
      {"implicit TLS with a self-signed certificate", "ssl", "password",
       [](Peer&, const auto& upgrade) { EXPECT_FALSE(upgrade(TestCerts::get().selfSigned)); }, "tls: certificate verify failed",
       "", ""},
  };
}

TEST(SMTPStartTLS, HostileServersNeverSeeACredentialInTheClear) {
  for (const Case& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    RecordingServer server(c.script);
    mail::Account account = smtpAccount(server.port(), c.security.c_str());
    account.Auth = c.auth;
    const base::Error result = mail::Send(base::Context().withTimeout(10s), account, kSecret, smtp_fake::simpleMessage(),
                                          mail::SendOptions{TestCerts::get().caFile});
    const Wire wire = server.wire();
    if (c.wantError.empty()) {
      EXPECT_FALSE(result) << result.message();
    } else {
      EXPECT_NE(result.message().find(c.wantError), std::string::npos) << result.message();
      EXPECT_EQ(result.message().find(kSecret), std::string::npos);
    }
    EXPECT_TRUE(wire.plain.starts_with(c.wantPlainPrefix)) << base::quoted(wire.plain);
    for (const std::string& needle : forbiddenInTheClear(account)) {
      EXPECT_EQ(wire.plain.find(needle), std::string::npos) << needle << " in " << base::quoted(wire.plain);
    }
    if (!c.wantProtected.empty()) {
      EXPECT_TRUE(wire.protectedBytes.starts_with(c.wantProtected)) << base::quoted(wire.protectedBytes);
    }
  }
}

// A security mode the client does not know is refused before any connection: read loosely, "SSL" or
// "TLS" in other spellings would otherwise mean no TLS at all.
TEST(SMTPStartTLS, UnknownSecurityModeIsRefused) {
  for (const char* mode : {"SSL", "tls", "STARTTLS", " starttls", "", "insecure"}) {
    SCOPED_TRACE(mode);
    mail::Account account = smtpAccount(465, mode);
    auto client = mail::newSMTPClient(kSecret, account);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(), "smtp: unknown security mode " + base::quoted(mode));
  }
  for (const char* mode : {"ssl", "starttls", "none"}) {
    EXPECT_TRUE(mail::newSMTPClient(kSecret, smtpAccount(465, mode)).has_value()) << mode;
  }
}

}  // namespace
