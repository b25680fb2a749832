// SMTP exchanges checked byte for byte against scripted servers, for what the real test server cannot
// show: what is (not) sent before STARTTLS, exact AUTH lines, dot-stuffing, a server that stops
// answering during DATA or drops the connection, malformed replies. Also Send's checks and defaults.
#include <gsasl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>

#include "base/base64.h"
#include "base/text.h"
#include "mail/smtp/smtp.h"
#include "mail/send/send.h"
#include "mail/smtp_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;
using namespace smtp_fake;

// One functor serves both pointer types, since unique_ptr calls the overload for its own type. The
// session is declared after the context, so it is finished before gsasl_done runs.
struct GsaslDeleter {
  void operator()(Gsasl* ctx) const { gsasl_done(ctx); }
  void operator()(Gsasl_session* session) const { gsasl_finish(session); }
};

// The AUTH exchange of a server that really runs SCRAM: a GNU SASL server session that knows the password
// and binds to `binding` (tls-exporter on TLS 1.3, tls-unique before). `clientFirst` gets the client's
// first message. True when the server accepted.
bool scramServer(Peer& p, const std::string& authLine, const std::string& password, const std::string& binding,
                 std::string* clientFirst) {
  // The line reads "AUTH <mechanism> <initial response>\r\n", and fields splits on blanks, so a
  // client that sent no initial response gives two words.
  const auto words = base::fields(authLine);
  if (words.size() != 3) {
    ADD_FAILURE() << "AUTH without an initial response: " << authLine;
    return false;
  }
  *clientFirst = base::base64Decode(words[2]).data;
  Gsasl* rawContext = nullptr;
  if (gsasl_init(&rawContext) != GSASL_OK) return false;
  std::unique_ptr<Gsasl, GsaslDeleter> context(rawContext);
  Gsasl_session* rawSession = nullptr;
  // The server session runs the mechanism that the client named in its AUTH line.
  if (gsasl_server_start(context.get(), std::string(words[1]).c_str(), &rawSession) != GSASL_OK) return false;
  std::unique_ptr<Gsasl_session, GsaslDeleter> server(rawSession);
  gsasl_property_set(server.get(), GSASL_PASSWORD, password.c_str());
  if (!binding.empty()) {
    // The binding type follows the negotiated protocol, the exporter value on TLS 1.3 and
    // tls-unique before it, and GNU SASL takes the value base64-encoded.
    const bool tls13 = SSL_version(p.tls()) >= TLS1_3_VERSION;
    gsasl_property_set(server.get(), tls13 ? GSASL_CB_TLS_EXPORTER : GSASL_CB_TLS_UNIQUE,
                       base::base64Encode(binding).c_str());
  }
  // The first step is fed the client's initial response still in base64, as gsasl_step64 expects.
  std::string input(words[2]);
  for (;;) {
    char* out = nullptr;
    const int rc = gsasl_step64(server.get(), input.c_str(), &out);
    // out may stay null, and it is copied before being freed.
    const std::string challenge = out ? out : "";
    gsasl_free(out);
    // Any other code, such as a mismatched channel binding or proof, ends the exchange with 535
    // and false.
    if (rc != GSASL_OK && rc != GSASL_NEEDS_MORE) {
      p.write("535 5.7.8 authentication failed\r\n");
      return false;
    }
    // SMTP has no room for data with success: the server's last message goes as a challenge.
    if (rc == GSASL_OK && challenge.empty()) break;
    p.write("334 " + challenge + "\r\n");
    input = std::string(base::trimAsciiSpace(p.readLine()));
    // After success with a final message sent as a challenge, the client must answer with an empty
    // line before the 235.
    if (rc == GSASL_OK) {
      EXPECT_EQ(input, "");
      break;
    }
  }
  // The authentication identity must be the account's username.
  EXPECT_STREQ(gsasl_property_fast(server.get(), GSASL_AUTHID), "li@example.test");
  p.write("235 2.7.0 ok\r\n");
  return true;
}

TEST(SMTPMechanisms, ChoiceByConnectionAndOffer) {
  // Each case holds the auth setting, whether the connection is encrypted, the mechanisms offered,
  // whether channel binding is available and the expected choice, where empty means nothing
  // usable.
  struct Case {
    std::string auth;
    bool encrypted;
    std::vector<std::string> offered;
    bool channelBinding;
    std::string want;
  };
  // oauth2, trimmed and in any case, yields XOAUTH2 even with an empty offer on a plain
  // connection. Offered names match without case and come back upper-case. A -PLUS variant is
  // picked only when the connection is encrypted and binding is available; otherwise an offer of
  // PLUS variants alone gives nothing.
  const Case cases[] = {
      {"oauth2", true, {"PLAIN"}, false, "XOAUTH2"},
      {" OAuth2 ", false, {}, false, "XOAUTH2"},
      {"password", false, {"LOGIN", "PLAIN", "CRAM-MD5"}, false, "PLAIN"},
      {"", false, {"LOGIN", "CRAM-MD5"}, false, "LOGIN"},
      {"", false, {"CRAM-MD5", "SCRAM-SHA-1", "NTLM"}, false, "SCRAM-SHA-1"},
      {"", false, {"XOAUTH2", "GSSAPI"}, false, ""},
      {"", true, {"PLAIN", "LOGIN", "CRAM-MD5"}, false, "CRAM-MD5"},
      {"", true, {"plain", "login"}, false, "PLAIN"},
      {"", true, {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-1", "NTLM"}, false, "SCRAM-SHA-1"},
      {"", true, {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, true, "SCRAM-SHA-256-PLUS"},
      {"", true, {"SCRAM-SHA-1-PLUS", "SCRAM-SHA-1"}, true, "SCRAM-SHA-1-PLUS"},
      {"", true, {"SCRAM-SHA-1-PLUS", "SCRAM-SHA-256"}, true, "SCRAM-SHA-256"},
      {"", true, {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-1-PLUS"}, false, ""},
      {"", false, {"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}, true, "SCRAM-SHA-256"},
      {"", true, {"NTLM", "LOGIN"}, false, "NTLM"},
      {"", true, {"GSSAPI"}, false, ""},
  };
  for (const Case& c : cases) {
    // The cases have no name, so the trace shows the auth setting, the encryption and the size of
    // the offer.
    SCOPED_TRACE(c.auth + (c.encrypted ? " tls " : " plain ") + std::to_string(c.offered.size()));
    EXPECT_EQ(mail::chooseSMTPMechanism(c.auth, c.encrypted, c.offered, c.channelBinding), c.want);
  }
}

TEST(SMTPData, DotStuffingAndLineEnds) {
  struct Case {
    std::string in, out;
  };
  // dotStuff turns a bare LF or a lone CR into CRLF, doubles a leading dot on each line, ends an
  // unterminated last line and appends ".\r\n". Empty input gives the terminator alone.
  const Case cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {".x\r\n..y\r\nz.\r\n", "..x\r\n...y\r\nz.\r\n.\r\n"},
      {"bare\nlf\n.dot", "bare\r\nlf\r\n..dot\r\n.\r\n"},
      {"lone\rcr", "lone\r\ncr\r\n.\r\n"},
      {".\r\n", "..\r\n.\r\n"},
      {"", ".\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::dotStuff(c.in), c.out) << c.in;
}

TEST(SMTPFake, PlainLoginTranscriptWithDefaultsFromTheAccount) {
  std::string data;
  FakeServer server([&](Peer& p) {
    // LOGIN is listed first, yet the client must choose PLAIN on this unencrypted connection.
    greet(p, "250-AUTH LOGIN PLAIN\r\n250-SIZE 1000000\r\n");
    // The PLAIN response is NUL, username, NUL, password: 1 + 15 + 1 + 6 = 23 bytes, so the length
    // must be given because of the embedded NULs.
    expectLine(p, "AUTH PLAIN " + base::base64Encode(std::string("\0li@example.test\0s3cret", 23)) + "\r\n");
    p.write("235 2.7.0 ok\r\n");
    std::string mail = p.readLine();
    // SIZE follows because the server announced SIZE; its value is not checked.
    EXPECT_TRUE(mail.starts_with("MAIL FROM:<li@example.test> SIZE=")) << mail;
    p.write("250 ok\r\n");
    expectLine(p, "RCPT TO:<han@example.test>\r\n");
    p.write("250 ok\r\n");
    // The Bcc address gets its own RCPT TO after the To address.
    expectLine(p, "RCPT TO:<secret-copy@example.test>\r\n");
    p.write("250 ok\r\n");
    expectLine(p, "DATA\r\n");
    p.write("354 go\r\n");
    data = readData(p);
    p.write("250 queued\r\n");
    expectLine(p, "QUIT\r\n");
    p.write("221 bye\r\n");
  });
  mail::Outgoing m = simpleMessage();
  // Bcc belongs to the envelope only, and the last check shows it absent from the content.
  m.Bcc = {{"", "secret-copy@example.test"}};
  // No IMAP host: delivery is the whole job.
  EXPECT_FALSE(mail::Send(base::Context().withTimeout(10s), smtpAccount(server.port(), "none"), "s3cret", m));
  // From was empty: the account's name and address are used.
  EXPECT_NE(data.find("From: Li Lei <li@example.test>\r\n"), std::string::npos) << data;
  // The body line ".starts with a dot" arrives with its dot doubled.
  EXPECT_NE(data.find("\r\n..starts with a dot"), std::string::npos);
  EXPECT_EQ(data.find("secret-copy"), std::string::npos);
}

TEST(SMTPFake, LoginAndXOAUTH2Exchanges) {
  FakeServer login([](Peer& p) {
    greet(p, "250-AUTH LOGIN\r\n");
    // LOGIN sends no initial response; the username and the password go base64-encoded as separate
    // replies to the two 334 prompts.
    expectLine(p, "AUTH LOGIN\r\n");
    p.write("334 VXNlcm5hbWU6\r\n");
    expectLine(p, base::base64Encode("li@example.test") + "\r\n");
    p.write("334 UGFzc3dvcmQ6\r\n");
    expectLine(p, base::base64Encode("pw") + "\r\n");
    p.write("535 5.7.8 bad credentials\r\n");
  });
  auto failed = mail::Send(base::Context().withTimeout(10s), smtpAccount(login.port(), "none"), "pw", simpleMessage());
  // Errors nest: Send's prefix with the host, then the SMTP layer, then the server's reply
  // verbatim.
  EXPECT_EQ(failed.message(), "mail: send message via 127.0.0.1: smtp: authentication failed: 535 5.7.8 bad credentials");

  FakeServer oauth([](Peer& p) {
    greet(p, "250-AUTH XOAUTH2 PLAIN\r\n");
    // The XOAUTH2 initial response joins user= and auth=Bearer with 0x01 bytes and ends with two
    // of them.
    expectLine(p, "AUTH XOAUTH2 " + base::base64Encode("user=li@example.test\x01" "auth=Bearer ya29.tok\x01\x01") + "\r\n");
    p.write("334 " + base::base64Encode(R"({"status":"401","schemes":"Bearer"})") + "\r\n");
    // After the 334 that carries the server's JSON error, the client must send an empty line so
    // the server can give its final 535.
    expectLine(p, "\r\n");
    p.write("535 5.7.8 Username and Password not accepted\r\n");
  });
  mail::Account account = smtpAccount(oauth.port(), "none");
  account.Auth = "oauth2";
  auto refused = mail::Send(base::Context().withTimeout(10s), account, "ya29.tok", simpleMessage());
  EXPECT_EQ(refused.message(),
            "mail: send message via 127.0.0.1: smtp: authentication failed: 535 5.7.8 Username and Password not accepted");
  // The token does not leak into the error text.
  EXPECT_EQ(refused.message().find("ya29"), std::string::npos);
}

TEST(SMTPFake, StartTLSIsRequiredAndNothingElseIsSentWithoutIt) {
  FakeServer server([](Peer& p) { greet(p, "250-AUTH PLAIN LOGIN\r\n"); });
  // When STARTTLS is required but not offered, Send fails right after EHLO.
  auto result = mail::Send(base::Context().withTimeout(10s), smtpAccount(server.port(), "starttls"), "pw", simpleMessage());
  EXPECT_EQ(result.message(), "mail: send message via 127.0.0.1: smtp: server does not offer STARTTLS");
  // The client hung up after EHLO: no credentials, no envelope.
  EXPECT_EQ(server.connections(), 1);
}

TEST(SMTPFake, StartTLSUpgradeDiscardsInjectedPlaintext) {
  FakeServer server([](Peer& p) {
    greet(p, "250-STARTTLS\r\n");
    expectLine(p, "STARTTLS\r\n");
    // A man in the middle appends a forged reply before the handshake; it must not be read after it.
    p.write("220 go ahead\r\n250-forged\r\n250 AUTH PLAIN\r\n");
    // The client must drop whatever it buffered after the 220 line; reading on would take the
    // forged AUTH PLAIN as an offer.
    ASSERT_TRUE(p.startTLS(TestCerts::get().goodServer));
    expectLine(p, "EHLO localhost\r\n");
    p.write("250-fake.test\r\n250 8BITMIME\r\n");
    // No AUTH offered after the upgrade: with a secret the client gives up.
  });
  mail::Account account = smtpAccount(server.port(), "starttls");
  auto result = mail::Send(base::Context().withTimeout(10s), account, "pw", simpleMessage(),
                           mail::SendOptions{TestCerts::get().caFile});
  // The error shows the forged lines were ignored: only the capabilities after the upgrade, which
  // have no AUTH, counted.
  EXPECT_EQ(result.message(), "mail: send message via 127.0.0.1: smtp: server does not support AUTH");
}

// SCRAM against a server running the real mechanism over TLS, where each side takes the channel binding
// from its own session. A forged server binding stands for a man in the middle, whose TLS session with
// the client differs from the server's.
TEST(SMTPFake, ScramWithChannelBinding) {
  const auto& certs = TestCerts::get();
  struct Case {
    std::string name;
    std::string security;  // "ssl" or "starttls"
    SSL_CTX* tls;
    std::string offered;
    bool forgeBinding;
    std::string wantMechanism;  // empty: no AUTH command at all
    std::string wantHeader;     // start of the client's first message
    std::string wantError;      // empty: delivered
  };
  const std::string failed = "mail: send message via 127.0.0.1: smtp: authentication failed: 535 5.7.8 authentication failed";
  const Case cases[] = {
      {"TLS 1.3 prefers SHA-256-PLUS", "ssl", certs.goodServer, "PLAIN SCRAM-SHA-1 SCRAM-SHA-256 SCRAM-SHA-256-PLUS",
       false, "SCRAM-SHA-256-PLUS", "p=tls-exporter,,n=li@example.test,r=", ""},
      {"TLS 1.3 with SHA-1-PLUS", "ssl", certs.goodServer, "SCRAM-SHA-1 SCRAM-SHA-1-PLUS", false, "SCRAM-SHA-1-PLUS",
       "p=tls-exporter,,n=li@example.test,r=", ""},
      {"binding of the session after STARTTLS", "starttls", certs.goodServer, "SCRAM-SHA-256-PLUS", false,
       "SCRAM-SHA-256-PLUS", "p=tls-exporter,,", ""},
      {"TLS 1.2 binds with tls-unique", "ssl", certs.tls12, "SCRAM-SHA-256-PLUS", false, "SCRAM-SHA-256-PLUS",
       "p=tls-unique,,", ""},
      {"server offers no PLUS variant", "ssl", certs.goodServer, "SCRAM-SHA-256", false, "SCRAM-SHA-256", "n,,", ""},
      {"man in the middle", "ssl", certs.goodServer, "SCRAM-SHA-256-PLUS", true, "SCRAM-SHA-256-PLUS",
       "p=tls-exporter,,", failed},
      {"man in the middle on TLS 1.2", "ssl", certs.tls12, "SCRAM-SHA-1-PLUS", true, "SCRAM-SHA-1-PLUS", "p=tls-unique,,",
       failed},
      {"no safe binding: plain SCRAM", "ssl", certs.tls12NoEMS, "SCRAM-SHA-256-PLUS SCRAM-SHA-256", false,
       "SCRAM-SHA-256", "n,,", ""},
      {"no safe binding and only PLUS offered", "ssl", certs.tls12NoEMS, "SCRAM-SHA-256-PLUS", false, "", "",
       "mail: send message via 127.0.0.1: smtp: no supported authentication mechanism (server offers SCRAM-SHA-256-PLUS)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With "ssl" the FakeServer wraps the connection in c.tls from the start, as its last
    // constructor argument, so greet already runs inside TLS; with "starttls" the script upgrades
    // by hand.
    const bool implicitTLS = c.security == "ssl";
    FakeServer server(
        [&](Peer& p) {
          const std::string extensions = "250-AUTH " + c.offered + "\r\n";
          if (implicitTLS) {
            greet(p, extensions);
          } else {
            greet(p, "250-STARTTLS\r\n");
            expectLine(p, "STARTTLS\r\n");
            p.write("220 go ahead\r\n");
            ASSERT_TRUE(p.startTLS(c.tls));
            expectLine(p, "EHLO localhost\r\n");
            p.write("250-fake.test\r\n" + extensions + "250 8BITMIME\r\n");
          }
          const std::string authLine = p.readLine();
          // An empty line means the client closed the connection, which is how it must end when no
          // mechanism fits.
          if (c.wantMechanism.empty()) {
            EXPECT_EQ(authLine, "") << "nothing may follow EHLO";
            return;
          }
          ASSERT_TRUE(authLine.starts_with("AUTH " + c.wantMechanism + " ")) << authLine;
          std::string binding = testing_support::serverChannelBinding(p);
          ASSERT_FALSE(binding.empty());
          // Flipping the lowest bit of the first byte makes the server's binding differ from the
          // client's, as a second TLS session would, so the SCRAM proof fails.
          if (c.forgeBinding) binding[0] = static_cast<char>(binding[0] ^ 0x01);
          std::string clientFirst;
          // The password matches the one Send is given, so only the binding decides the outcome.
          const bool accepted = scramServer(p, authLine, "s3cret", binding, &clientFirst);
          EXPECT_TRUE(clientFirst.starts_with(c.wantHeader)) << clientFirst;
          // On rejection scramServer has already sent the 535, which becomes Send's error.
          if (!accepted) return;
          receiveMessage(p);
          p.write("250 queued\r\n");
          expectLine(p, "QUIT\r\n");
          p.write("221 bye\r\n");
        },
        implicitTLS ? c.tls : nullptr);
    const base::Error result = mail::Send(base::Context().withTimeout(10s), smtpAccount(server.port(), c.security.c_str()),
                                          "s3cret", simpleMessage(), mail::SendOptions{certs.caFile});
    // An empty message is expected when delivery succeeded.
    EXPECT_EQ(result.message(), c.wantError);
  }
}

TEST(SMTPFake, FailuresDuringDelivery) {
  struct Case {
    std::string name;
    FakeServer::Script script;
    std::string errorContains;
  };
  // Greets with no extensions and takes MAIL, RCPT, DATA and the content, leaving the reply to
  // DATA to each case.
  const auto untilData = [](Peer& p) {
    greet(p, "");
    receiveMessage(p);
  };
  // Without an answer to the data the server blocks in readLine until the client's 3-second
  // deadline runs out. The 70,000-byte reply with no line end shows that the client caps a reply
  // line below that length.
  const Case cases[] = {
      {"connection dropped after the data", [&](Peer& p) { untilData(p); p.close(); }, "EOF"},
      {"no answer to the data", [&](Peer& p) { untilData(p); p.readLine(); }, "context deadline exceeded"},
      {"message refused", [&](Peer& p) { untilData(p); p.write("552 5.3.4 too big\r\n"); },
       "smtp: message refused: 552 5.3.4 too big"},
      {"recipient refused",
       [](Peer& p) {
         // No AUTH is offered and Send gets an empty secret, so MAIL FROM follows EHLO directly.
         greet(p, "");
         p.readLine();
         p.write("250 ok\r\n");
         p.readLine();
         p.write("550 5.1.1 no such user\r\n");
       },
       "smtp: RCPT TO han@example.test: 550 5.1.1 no such user"},
      {"malformed greeting", [](Peer& p) { p.write("hello there\r\n"); }, "smtp: malformed reply \"hello there\""},
      {"endless reply line", [](Peer& p) { p.write("220 " + std::string(70'000, 'x')); p.readLine(); },
       "smtp: reply line too long"},
      {"greeting refused", [](Peer& p) { p.write("554 5.3.2 go away\r\n"); }, "smtp: greeting: 554 5.3.2 go away"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.script);
    auto result = mail::Send(base::Context().withTimeout(3s), smtpAccount(server.port(), "none"), "", simpleMessage());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result.message().starts_with("mail: send message via 127.0.0.1: ")) << result.message();
    EXPECT_NE(result.message().find(c.errorContains), std::string::npos) << result.message();
    // None of these failures is a PartialError, since each happens before the message was
    // accepted.
    EXPECT_FALSE(base::as<mail::PartialError>(result));
  }
}

TEST(SendChecks, InvalidInputFailsBeforeAnyConnection) {
  // Any connection at all fails the test, and the count is checked again after the loop.
  FakeServer server([](Peer&) { ADD_FAILURE() << "no connection expected"; });
  const mail::Account good = smtpAccount(server.port(), "none");
  struct Case {
    std::string name;
    mail::Account account;
    mail::Outgoing message;
    std::string error;
    bool invalidAccount;
  };
  mail::Account noHost = good;
  // A host made only of blanks counts as empty.
  noHost.SMTP.Host = "  ";
  mail::Account noEmail = good;
  noEmail.Email = "";
  mail::Account badPort = good;
  badPort.SMTP.Port = 70000;
  mail::Outgoing noRecipients = simpleMessage();
  noRecipients.To.clear();
  mail::Outgoing blankRecipient = simpleMessage();
  blankRecipient.To = {{"Nobody", "  "}};
  mail::Outgoing injected = simpleMessage();
  // An address carrying CRLF would smuggle a second RCPT into the envelope; it is refused, and the
  // error shows the line break escaped.
  injected.To = {{"", "han@example.test>\r\nRCPT TO:<victim@example.test"}};
  mail::Outgoing badType = simpleMessage();
  badType.Attachments = {{.Filename = "a", .ContentType = "nonsense", .Data = "x"}};
  // Only the three account and recipient checks carry ErrInvalidAccount. The other refusals also
  // come before any connection, though their text names the host, and the port error has no
  // "mail:" prefix.
  const Case cases[] = {
      {"no host", noHost, simpleMessage(), "mail: invalid account: SMTP host is empty", true},
      {"no sender", noEmail, simpleMessage(), "mail: invalid account: sender address is empty", true},
      {"no recipients", good, noRecipients, "mail: invalid account: no recipients", true},
      {"blank recipient", good, blankRecipient, "mail: send message via 127.0.0.1: smtp: no valid recipients", false},
      {"line break in an address", good, injected,
       "mail: send message via 127.0.0.1: smtp: invalid address \"han@example.test>\\r\\nRCPT TO:<victim@example.test\"",
       false},
      {"bad attachment", good, badType, "mail: attach \"a\": invalid content type \"nonsense\"", false},
      {"port out of range", badPort, simpleMessage(), "smtp: invalid port 70000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = mail::Send(base::Context().withTimeout(5s), c.account, "pw", c.message);
    EXPECT_EQ(result.message(), c.error);
    EXPECT_EQ(base::is(result, mail::ErrInvalidAccount()), c.invalidAccount);
  }
  EXPECT_EQ(server.connections(), 0);
}

// The third field holds the mark. A "sent" mark wins over a known name listed earlier; without
// one, a name such as "Sent Messages", or "INBOX.Sent" under a "." delimiter, is taken; no match
// or no folders give an empty name.
TEST(SentFolder, FoundByMarkThenByName) {
  using F = mail::Folder;
  struct Case {
    std::vector<F> folders;
    std::string want;
  };
  const Case cases[] = {
      {{{"INBOX", "/", "inbox"}, {"Sent Items", "/", ""}, {"Gesendet", "/", "sent"}}, "Gesendet"},
      {{{"INBOX", "/", "inbox"}, {"Archive", "/", "archive"}, {"Sent Messages", "/", ""}}, "Sent Messages"},
      {{{"INBOX", ".", "inbox"}, {"INBOX.Sent", ".", ""}}, "INBOX.Sent"},
      {{{"INBOX", "/", "inbox"}, {"Drafts", "/", "drafts"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::findSentFolder(c.folders), c.want);
}

// A PartialError holds whether the message was sent, the operation that failed and the inner
// error. Its text adapts to an empty operation or an empty inner error, and a default one reads
// "mail: partial failure".
TEST(PartialErrors, TextUnwrapAndDiscovery) {
  const base::Error imapDown("mail: connect to IMAP 127.0.0.1:993: connection refused");
  const mail::PartialError partial{true, "append sent copy", imapDown};
  EXPECT_EQ(partial.Error(), "mail: append sent copy failed: mail: connect to IMAP 127.0.0.1:993: connection refused");
  EXPECT_TRUE(partial.Unwrap().sameAs(imapDown));
  EXPECT_EQ((mail::PartialError{}.Error()), "mail: partial failure");
  EXPECT_EQ((mail::PartialError{true, "", imapDown}.Error()), "mail: partial failure: " + imapDown.message());
  EXPECT_EQ((mail::PartialError{true, "append sent copy", {}}.Error()), "mail: append sent copy failed");

  // Found by type through a wrapping chain; the inner error stays reachable.
  const base::Error wrapped = base::errorf("outbox: send d-1: {}", partial.asError());
  const mail::PartialError* found = base::as<mail::PartialError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->Sent);
  EXPECT_EQ(found->Op, "append sent copy");
  EXPECT_TRUE(base::is(wrapped, imapDown));
}

}  // namespace
