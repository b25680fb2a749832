// Hostile servers on a connection that must be upgraded with STARTTLS: stripped or refused upgrades,
// plaintext injected after the server's OK, PREAUTH, LOGINDISABLED, odd answers to STARTTLS and bad
// certificates. Whatever happens, no credential and no LOGIN or AUTHENTICATE travels in plaintext: the
// server keeps every byte it read before its TLS handshake and the test searches them.
#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"
#include "mail/imap/imap.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using imap_fake::drain;
using imap_fake::expectLine;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

constexpr const char* kPassword = "s3cret-Passw0rd";

// What the server read: before its TLS handshake (or all of it, when there was none), and in total.
struct Wire {
  std::string plaintext;
  std::string all;
  bool tls = false;
};

// Runs the handshake on the server side and notes what had arrived in the clear up to then.
bool upgrade(Peer& p, Wire& wire, SSL_CTX* ctx) {
  wire.plaintext = p.received;
  wire.tls = true;
  return p.startTLS(ctx);
}

// Greets announcing STARTTLS and LOGINDISABLED, upgrades, and answers the CAPABILITY that must follow
// the handshake with `caps`.
bool upgradeAnswering(Peer& p, Wire& wire, SSL_CTX* ctx, const std::string& caps) {
  p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
  expectLine(p, "a1 STARTTLS\r\n");
  p.write("a1 OK begin\r\n");
  if (!upgrade(p, wire, ctx)) {
    ADD_FAILURE() << "TLS handshake failed";
    return false;
  }
  expectLine(p, "a2 CAPABILITY\r\n");
  return p.write("* CAPABILITY " + caps + "\r\na2 OK done\r\n");
}

struct Case {
  const char* name;
  const char* security;
  std::function<void(Peer&, Wire&)> script;
  std::string error;  // a part of Connect's error; empty when Connect must succeed
};

std::vector<Case> cases() {
  const TestCerts* certs = &TestCerts::get();
  auto refuseWith = [](std::string answer) {
    return [answer](Peer& p, Wire&) {
      p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] ready\r\n");
      expectLine(p, "a1 STARTTLS\r\n");
      p.write(answer);
    };
  };
  auto upgradeWith = [](SSL_CTX* ctx) {
    return [ctx](Peer& p, Wire& wire) {
      p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
      expectLine(p, "a1 STARTTLS\r\n");
      p.write("a1 OK begin\r\n");
      upgrade(p, wire, ctx);
    };
  };
  return {
      {"stripped: STARTTLS not announced and refused", "starttls",
       [](Peer& p, Wire&) {
         p.write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
         expectLine(p, "a1 STARTTLS\r\n");
         p.write("a1 BAD unknown command\r\n");
       },
       "STARTTLS: imap: BAD unknown command"},
      {"stripped: STARTTLS accepted but no TLS follows", "starttls",
       [](Peer& p, Wire&) {
         p.write("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
         expectLine(p, "a1 STARTTLS\r\n");
         p.write("a1 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] go on in plaintext\r\n");
       },
       "context deadline exceeded"},
      {"refused with NO", "starttls", refuseWith("a1 NO [UNAVAILABLE] not now\r\n"),
       "STARTTLS: imap: NO [UNAVAILABLE] not now"},
      {"refused with BAD", "starttls", refuseWith("a1 BAD unknown command\r\n"), "STARTTLS: imap: BAD unknown command"},
      {"answered with a continuation", "starttls", refuseWith("+ send your password\r\n"),
       "STARTTLS: imap: unexpected continuation request"},
      {"answered with an untagged BYE", "starttls",
       [](Peer& p, Wire&) {
         p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
         expectLine(p, "a1 STARTTLS\r\n");
         p.write("* BYE no TLS for you\r\n");
         p.close();
       },
       "STARTTLS: imap: connection closed by server: no TLS for you"},
      {"answered with another tag", "starttls", refuseWith("a2 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] log in\r\n"),
       "STARTTLS: imap: unexpected tagged response \"a2\""},
      {"PREAUTH greeting", "starttls",
       [certs](Peer& p, Wire& wire) {
         p.write("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] already logged in\r\n");
         // Had the client tried the upgrade anyway, this server would play along.
         if (p.readLine() == "a1 STARTTLS\r\n" && p.write("a1 OK begin\r\n")) upgrade(p, wire, certs->goodServer);
       },
       "the server greeted with PREAUTH"},
      {"greeting says BYE", "starttls", [](Peer& p, Wire&) { p.write("* BYE go away\r\n"); }, "go away"},
      {"untrusted certificate after STARTTLS", "starttls", upgradeWith(certs->selfSigned),
       "tls: certificate verify failed"},
      {"certificate for another host after STARTTLS", "starttls", upgradeWith(certs->wrongHost),
       "tls: certificate verify failed"},
      {"TLS 1.1 offered after STARTTLS", "starttls", upgradeWith(certs->oldProtocol), "tls: handshake"},
      {"CAPABILITY over TLS refused", "starttls",
       [certs](Peer& p, Wire& wire) {
         p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
         expectLine(p, "a1 STARTTLS\r\n");
         p.write("a1 OK begin\r\n");
         if (!upgrade(p, wire, certs->goodServer)) return;
         expectLine(p, "a2 CAPABILITY\r\n");
         p.write("a2 BAD not now\r\n");
       },
       "CAPABILITY after STARTTLS: imap: BAD not now"},
      {"plaintext injected after the OK", "starttls",
       [certs](Peer& p, Wire& wire) {
         p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
         expectLine(p, "a1 STARTTLS\r\n");
         // Sent in the same packet as the OK: capabilities without LOGINDISABLED, and answers to commands
         // the client has not sent yet.
         p.write("a1 OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na2 OK [CAPABILITY IMAP4rev1] done\r\n"
                 "a3 OK [CAPABILITY IMAP4rev1] injected login\r\n");
         ASSERT_TRUE(upgrade(p, wire, certs->goodServer));
         expectLine(p, "a2 CAPABILITY\r\n");  // asked again over TLS
         p.write("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\na2 OK done\r\n");
         expectLine(p, std::string("a3 LOGIN me@example.test ") + kPassword + "\r\n");
         p.write("a3 NO [AUTHENTICATIONFAILED] real answer\r\n");
       },
       "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] real answer"},
      {"LOGINDISABLED still announced over TLS", "starttls",
       [certs](Peer& p, Wire& wire) {
         upgradeAnswering(p, wire, certs->goodServer, "IMAP4rev1 LOGINDISABLED AUTH=GSSAPI");
       },
       "imap: the server takes passwords only over TLS"},
      {"LOGINDISABLED on a plaintext connection", "none",
       [](Peer& p, Wire&) { p.write("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n"); },
       "imap: the server takes passwords only over TLS"},
      {"LOGINDISABLED on a plaintext connection, greeting without capabilities", "none",
       [](Peer& p, Wire&) {
         p.write("* OK ready\r\n");
         expectLine(p, "a1 CAPABILITY\r\n");
         p.write("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\na1 OK done\r\n");
       },
       "imap: the server takes passwords only over TLS"},
      {"LOGINDISABLED lifted by TLS (the normal case)", "starttls",
       [certs](Peer& p, Wire& wire) {
         if (!upgradeAnswering(p, wire, certs->goodServer, "IMAP4rev1 AUTH=PLAIN")) return;
         expectLine(p, std::string("a3 LOGIN me@example.test ") + kPassword + "\r\n");
         p.write("a3 OK [CAPABILITY IMAP4rev1 MOVE] in\r\n");
         expectLine(p, "a4 LOGOUT\r\n");
         p.write("a4 OK bye\r\n");
       },
       ""},
  };
}

TEST(ImapStartTLS, HostileServersNeverSeeCredentialsInPlaintext) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Wire wire;
    base::Result<std::unique_ptr<mail::Client>> client = base::fail(base::Error("not run"));
    {
      FakeServer server([&](Peer& p) {
        c.script(p, wire);
        drain(p);
        if (!wire.tls) wire.plaintext = p.received;
        wire.all = p.received;
      });
      mail::Account account = imap_fake::account(server.port(), c.security);
      client = mail::Connect(base::Context().withTimeout(2s), kPassword, account,
                             mail::ConnectOptions{TestCerts::get().caFile});
      if (client) (*client)->Close();
    }  // the server's script has finished: `wire` is complete
    if (c.error.empty()) {
      EXPECT_TRUE(client.has_value()) << client.error().message();
      // The check below can see a password: here it crossed the connection, encrypted.
      EXPECT_NE(wire.all.find(kPassword), std::string::npos);
    } else if (client) {
      ADD_FAILURE() << "Connect succeeded";
    } else {
      EXPECT_NE(client.error().message().find(c.error), std::string::npos) << client.error().message();
      EXPECT_EQ(client.error().message().find(kPassword), std::string::npos);
    }
    const std::string plaintext = base::asciiLower(wire.plaintext);
    EXPECT_EQ(plaintext.find(base::asciiLower(kPassword)), std::string::npos) << wire.plaintext;
    EXPECT_EQ(plaintext.find("login"), std::string::npos) << wire.plaintext;
    EXPECT_EQ(plaintext.find("authenticate"), std::string::npos) << wire.plaintext;
  }
}

// The same attacks against an OAuth account: the access token must not leak either.
TEST(ImapStartTLS, HostileServersNeverSeeTokensInPlaintext) {
  for (const Case& c : cases()) {
    if (std::string_view(c.security) != "starttls" || c.error.empty() || c.error.starts_with("mail: IMAP auth") ||
        c.error.find("LOGINDISABLED") != std::string::npos) {
      continue;  // these scripts expect a LOGIN over TLS
    }
    SCOPED_TRACE(c.name);
    Wire wire;
    {
      FakeServer server([&](Peer& p) {
        c.script(p, wire);
        drain(p);
        if (!wire.tls) wire.plaintext = p.received;
      });
      mail::Account account = imap_fake::account(server.port(), c.security);
      account.Auth = "oauth2";
      auto client = mail::Connect(base::Context().withTimeout(2s), kPassword, account,
                                  mail::ConnectOptions{TestCerts::get().caFile});
      EXPECT_FALSE(client.has_value());
    }
    const std::string plaintext = base::asciiLower(wire.plaintext);
    EXPECT_EQ(plaintext.find(base::asciiLower(kPassword)), std::string::npos) << wire.plaintext;
    EXPECT_EQ(plaintext.find("authenticate"), std::string::npos) << wire.plaintext;
  }
}

}  // namespace
