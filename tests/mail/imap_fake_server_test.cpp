// Faults a real server does not produce, from scripted servers that check the exact bytes we send:
// SASL challenges, missing or late greetings, oversize literals, malformed replies and a server that
// stops mid-reply. STARTTLS attacks have their own file.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "mail/imap/imap.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;

using imap_fake::expectLine;
using imap_fake::greetAndLogin;

// The server offers SASL-IR, so the XOAUTH2 token goes in the AUTHENTICATE line itself; a "+"
// challenge after that means the server rejected the token, and its decoded body becomes the
// reported reason.
TEST(ImapFakeServer, XOAUTH2ChallengeAfterInitialResponseFails) {
  FakeServer server([](Peer& p) {
    p.write("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 AUTH=OAUTHBEARER] ready\r\n");
    expectLine(p, "a1 AUTHENTICATE XOAUTH2 " +
                      base::base64Encode("user=me@example.test\x01" "auth=Bearer tok\x01\x01") + "\r\n");
    // The encoded body ends in two spaces that the expected message lacks, so the client trims the
    // decoded challenge before quoting it.
    p.write("+ " + base::base64Encode("{\"status\":\"401\"}  ") + "\r\n");
    // A bare "*" line aborts the SASL exchange; the tagged NO that follows does not replace the
    // challenge text as the reason.
    expectLine(p, "*\r\n");  // the client cancels the exchange
    p.write("a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
  });
  mail::Account account = imap_fake::account(server.port());
  account.Auth = "OAuth2";
  auto client = mail::Connect(base::Context().withTimeout(10s), "tok", account);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(),
            "mail: IMAP authentication for me@example.test failed: mail: XOAUTH2 authentication failed: "
            "{\"status\":\"401\"}");
  // The bearer token must not leak into the error text.
  EXPECT_EQ(client.error().message().find("tok\x01"), std::string::npos);
}

// Without SASL-IR the client sends AUTHENTICATE alone, waits for an empty "+" continuation, and
// only then sends the encoded response.
TEST(ImapFakeServer, OAuthBearerWithoutSASLIRThenIDAndLogout) {
  int port = 0;
  // The script captures port by reference; it is set before Connect, and the script reads it only
  // once the client has connected.
  FakeServer server([&](Peer& p) {
    p.write("* OK [CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER] ready\r\n");
    expectLine(p, "a1 AUTHENTICATE OAUTHBEARER\r\n");
    p.write("+ \r\n");
    // The response carries the host and port the client dialled, so it depends on this run's port.
    expectLine(p, base::base64Encode("n,,\x01host=127.0.0.1\x01port=" + std::to_string(port) +
                                     "\x01" "auth=Bearer tok\x01\x01") + "\r\n");
    p.write("a1 OK [CAPABILITY IMAP4rev1 MOVE] done\r\n");
    expectLine(p, "a2 ID (\"name\" \"Ostra Mail\" \"version\" \"1.0.0\" \"os\" \"windows\" \"vendor\" \"Ostra Mail\")\r\n");
    // A BAD answer to ID does not fail Connect.
    p.write("a2 BAD not today\r\n");  // ignored
    expectLine(p, "a3 LOGOUT\r\n");
    p.write("* BYE bye\r\na3 OK done\r\n");
  });
  port = server.port();
  mail::Account account = imap_fake::account(port);
  account.Auth = "oauth2";
  account.Username = " ";  // blank: the e-mail would be used, but OAUTHBEARER shows an empty authzid as "n,,"
  account.Email = "";
  account.Provider = "QQ";
  auto client = mail::Connect(base::Context().withTimeout(10s), "tok", account);
  ASSERT_TRUE(client.has_value()) << client.error().message();
  // The capabilities come from the OK of AUTHENTICATE, not from the greeting, and are upper-cased.
  EXPECT_EQ((*client)->capabilities(), (std::vector<std::string>{"IMAP4REV1", "MOVE"}));
  EXPECT_FALSE((*client)->Close());
  // A second Close returns no error, and the script allows only one LOGOUT, so the second call
  // sends nothing.
  EXPECT_FALSE((*client)->Close());
}

// The greeting has no LITERAL+, so the non-ASCII password goes as a synchronising literal that
// waits for "+".
TEST(ImapFakeServer, SynchronisingLiteralWaitsForContinuation) {
  FakeServer server([](Peer& p) {
    p.write("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    // The literal length counts bytes: two CJK characters of three UTF-8 bytes each make 6.
    expectLine(p, "a1 LOGIN me@example.test {6}\r\n");
    p.write("+ go on\r\n");
    expectLine(p, "密码\r\n");
    p.write("a1 NO [AUTHENTICATIONFAILED] wrong\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "密码", imap_fake::account(server.port()));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(),
            "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] wrong");
}

// With only IMAP4rev1 announced, the client must wait for the continuation before writing the
// literal.
TEST(ImapFakeServer, LargeAppendWithoutLiteralPlusSendsTheWholeMessageAfterTheContinuation) {
  // Larger than the pieces written together, so the literal goes out on its own.
  const std::string message = "Subject: big\r\n\r\n" + std::string(200'000, 'b') + "end";
  FakeServer server([&](Peer& p) {
    greetAndLogin(p, "IMAP4rev1");
    const std::string line = p.readLine();
    EXPECT_TRUE(line.starts_with("a2 APPEND Sent (\\Seen) \"")) << line;
    // Between the flags and the literal the client sends a quoted internal date, which this check
    // leaves unpinned.
    EXPECT_TRUE(line.ends_with("\" {" + std::to_string(message.size()) + "}\r\n")) << line;
    p.write("+ go on\r\n");
    // Here the literal is 16 bytes of header, 200000 of body and 3 more, 200019 in all, matching
    // the size in braces.
    EXPECT_EQ(p.readExact(message.size()), message);
    // The CRLF after the literal ends the APPEND command.
    expectLine(p, "\r\n");
    p.write("a2 OK appended\r\n");
  });
  const base::Context ctx = base::Context().withTimeout(10s);
  auto client = mail::Connect(ctx, "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  EXPECT_FALSE((*client)->Append(ctx, "Sent", message, {"\\Seen"}));
}

// Each failure comes before or at the greeting and is wrapped with the server's address.
TEST(ImapFakeServer, MissingLateOrRefusingGreeting) {
  struct Case {
    const char* name;
    std::function<void(Peer&)> script;
    std::string error;  // after "mail: IMAP greeting from 127.0.0.1:PORT: "
  };
  // "greets after the deadline" only reads and never writes, so the 300 ms limit passes while the
  // client waits for the greeting.
  const Case cases[] = {
      {"closes at once", [](Peer& p) { p.close(); }, "imap: read response: EOF"},
      {"greets after the deadline", [](Peer& p) { p.readLine(); }, "imap: read response: context deadline exceeded"},
      {"says BYE", [](Peer& p) { p.write("* BYE too busy\r\n"); }, "imap: server refused the connection: too busy"},
      {"tagged greeting", [](Peer& p) { p.write("a1 OK hi\r\n"); }, "imap: unexpected greeting"},
      {"garbage", [](Peer& p) { p.write("HTTP/1.1 400 Bad Request\r\n"); }, "imap: malformed response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.script);
    auto client = mail::Connect(base::Context().withTimeout(300ms), "pw", imap_fake::account(server.port()));
    ASSERT_FALSE(client.has_value());
    const std::string prefix = "mail: IMAP greeting from 127.0.0.1:" + std::to_string(server.port()) + ": ";
    EXPECT_TRUE(client.error().message().starts_with(prefix + c.error)) << client.error().message();
  }
}

// The announced literal is one byte more than 50 MiB; the client must reject the message yet still
// read past the whole literal so the next command lines up.
TEST(ImapFakeServer, OversizeMessageIsSkippedAndTheConnectionStaysUsable) {
  const std::size_t announced = 52'428'801;
  FakeServer server([&](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 SELECT INBOX\r\n");
    p.write("* 1 EXISTS\r\na2 OK [READ-WRITE] selected\r\n");
    expectLine(p, "a3 UID FETCH 7 (UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY[])\r\n");
    p.write("* 1 FETCH (UID 7 RFC822.SIZE 52428801 BODY[] {52428801}\r\n");
    const std::string chunk(1 << 20, 'x');
    std::size_t left = announced;
    // Fifty full 1 MiB chunks go out, then a last chunk of one byte.
    while (left > 0) {
      const std::size_t n = std::min(left, chunk.size());
      p.write(std::string_view(chunk).substr(0, n));
      left -= n;
    }
    // The closing parenthesis and tagged OK follow the literal; a client that stopped reading
    // earlier would take these bytes as the answer to CREATE.
    p.write(")\r\na3 OK done\r\n");
    expectLine(p, "a4 CREATE Next\r\n");
    p.write("a4 OK created\r\n");
    expectLine(p, "a5 LOGOUT\r\n");
    p.write("a5 OK bye\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(20s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const base::Context ctx = base::Context().withTimeout(20s);
  auto message = (*client)->FetchMessage(ctx, "INBOX", 7, true);
  ASSERT_FALSE(message.has_value());
  EXPECT_TRUE(base::is(message.error(), mail::ErrMessageTooLarge()));
  // CREATE getting its own OK shows the connection stayed in step after the skipped message.
  EXPECT_FALSE((*client)->CreateFolder(ctx, "Next"));
}

TEST(ImapFakeServer, MalformedRepliesAreErrors) {
  // In order: a UID of 2^32, one past the 32-bit range; a literal length too large for 64 bits; a
  // LIST whose flag list never closes; a tag that is not a2; and a continuation no command asked
  // for.
  const char* replies[] = {
      "* 1 FETCH (UID 4294967296)\r\na2 OK x\r\n",
      "* 1 FETCH (UID 1 BODY[] {99999999999999999999}\r\n",
      "* LIST (\\Noselect \"/\" {3}\r\nabc\r\na2 OK\r\n",
      "a9 OK wrong tag\r\n",
      "+ unexpected continuation\r\n",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    FakeServer server([&](Peer& p) {
      greetAndLogin(p);
      expectLine(p, "a2 EXAMINE INBOX\r\n");
      p.write(reply);
      // The script blocks here so a malformed reply, not a closed socket, is what the client
      // meets.
      p.readLine();  // hold the connection until the client gives up on it
    });
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "INBOX", 10);
    ASSERT_FALSE(summaries.has_value());
    // Each fault surfaces under the select-folder wrapping, because it arrives as the answer to
    // EXAMINE.
    EXPECT_TRUE(summaries.error().message().starts_with("mail: select folder \"INBOX\": imap: "))
        << summaries.error().message();
  }
}

TEST(ImapFakeServer, ServerStopsMidFetch) {
  FakeServer server([](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 EXAMINE INBOX\r\n");
    p.write("* 3 EXISTS\r\na2 OK [READ-ONLY] ok\r\n");
    expectLine(p, "a3 FETCH 1:3 " + imap_fake::kSummaryItems + "\r\n");
    // The literal announces 20 bytes but only 10 arrive, so the client waits inside the literal
    // until the 300 ms limit.
    p.write("* 1 FETCH (UID 10 FLAGS (\\Seen) ENVELOPE (NIL {20}\r\nhalf a lit");  // and nothing more
    p.readLine();
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto summaries = (*client)->SyncFolder(base::Context().withTimeout(300ms), "INBOX", 10);
  ASSERT_FALSE(summaries.has_value());
  EXPECT_TRUE(base::is(summaries.error(), base::ErrDeadlineExceeded())) << summaries.error().message();
  // A connection left mid-literal is marked unusable, so the next sync is refused without sending
  // anything.
  auto after = (*client)->SyncFolder(base::Context().withTimeout(1s), "INBOX", 10);
  EXPECT_TRUE(base::is(after.error(), mail::ErrNotConnected()));
}

// The summary answer carries no section 1 and no envelopes, so every preview needs its own round.
TEST(ImapFakeServer, PipelinedPreviewsMatchByUID) {
  FakeServer server([](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 EXAMINE Box\r\n");
    p.write("* 3 EXISTS\r\na2 OK ok\r\n");
    expectLine(p, "a3 FETCH 1:3 " + imap_fake::kSummaryItems + "\r\n");
    const char* plain = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1)";
    const std::string mixed = std::string("(") + plain + " " + plain + " \"mixed\")";
    p.write(std::string("* 1 FETCH (UID 5 BODYSTRUCTURE ") + plain + ")\r\n* 2 FETCH (UID 9 BODYSTRUCTURE " + plain +
            ")\r\n* 3 FETCH (UID 12 BODYSTRUCTURE " + mixed + ")\r\na3 OK done\r\n");
    // One command per preview section, all sent before any answer; the answers come in another order.
    expectLine(p, "a4 UID FETCH 12 (UID BODY.PEEK[1]<0.512>)\r\n");
    // UIDs 5 and 9 are single text parts and share a TEXT command; UID 12 is multipart and needs
    // section 1, so it gets a command of its own, sent first.
    expectLine(p, "a5 UID FETCH 5,9 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    // The a5 answers arrive before the a4 answer, and each preview is placed by its UID, not by
    // command order.
    p.write("* 2 FETCH (UID 9 BODY[TEXT]<0> \"nine\")\r\n* 1 FETCH (UID 5 BODY[TEXT]<0> \"five\")\r\na5 OK\r\n"
            "* 3 FETCH (UID 12 BODY[1]<0> \"twelve\")\r\na4 OK\r\n");
    p.readLine();
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value());
  auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
  ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
  ASSERT_EQ(summaries->size(), 3u);
  // Summaries come out newest first: 12, then 9, then 5.
  EXPECT_EQ((*summaries)[0].UID, 12u);
  EXPECT_EQ((*summaries)[0].Preview, "twelve");
  EXPECT_EQ((*summaries)[1].Preview, "nine");
  EXPECT_EQ((*summaries)[2].Preview, "five");
}

// A refused preview command costs only the previews of the messages that fail on their own.
TEST(ImapFakeServer, RefusedPreviewCommandIsAskedAgainPerMessage) {
  // A NO on a shared preview command drops that command's answers too: UID 5's preview from a4 is
  // not kept, and each message is asked again alone.
  FakeServer server([](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 EXAMINE Box\r\n");
    p.write("* 2 EXISTS\r\na2 OK ok\r\n");
    expectLine(p, "a3 FETCH 1:2 " + imap_fake::kSummaryItems + "\r\n");
    const char* plain = "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1)";
    p.write(std::string("* 1 FETCH (UID 5 BODYSTRUCTURE ") + plain + ")\r\n* 2 FETCH (UID 9 BODYSTRUCTURE " + plain +
            ")\r\na3 OK done\r\n");
    expectLine(p, "a4 UID FETCH 5,9 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    p.write("* 1 FETCH (UID 5 BODY[TEXT]<0> \"five\")\r\na4 NO [SERVERBUG] message 9 is broken\r\n");
    // Both per-message commands go out before either answer, newest UID first.
    expectLine(p, "a5 UID FETCH 9 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    expectLine(p, "a6 UID FETCH 5 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    p.write("a5 NO [SERVERBUG] message 9 is broken\r\n* 1 FETCH (UID 5 BODY[TEXT]<0> \"five\")\r\na6 OK\r\n");
    p.readLine();
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value());
  auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
  ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
  ASSERT_EQ(summaries->size(), 2u);
  EXPECT_EQ((*summaries)[0].UID, 9u);
  // UID 9 fails again on its own, so only its preview is left empty.
  EXPECT_EQ((*summaries)[0].Preview, "");
  EXPECT_EQ((*summaries)[1].Preview, "five");
}

}  // namespace
