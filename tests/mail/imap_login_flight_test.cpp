// LOGIN and EXAMINE in one flight on a protected connection: the exact bytes, when the flight is not
// safe and the steps go one by one, and what a refusal inside the flight becomes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mail/imap/imap.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using imap_fake::expectLine;
using testing_support::FakeServer;
using testing_support::Peer;
using testing_support::TestCerts;

const std::string kID =
    R"(ID ("name" "Ostra Mail" "version" "1.0.0" "os" "windows" "vendor" "Ostra Mail"))";
// A body without a text part, so that no preview round follows the summaries.
const std::string kImage = "(\"image\" \"png\" NIL NIL NIL \"base64\" 4)";

std::string summaries(const std::string& tag) {
  return "* 1 FETCH (UID 7 FLAGS (\\Seen) ENVELOPE " + imap_fake::envelope("seven") + " BODYSTRUCTURE " + kImage +
         ")\r\n* 2 FETCH (UID 9 FLAGS () ENVELOPE " + imap_fake::envelope("nine") + " BODYSTRUCTURE " + kImage +
         ")\r\n" + tag + " OK done\r\n";
}

mail::ConnectOptions examining(const std::string& folder) { return {TestCerts::get().caFile, folder}; }

// Over TLS, LOGIN (with the ID where one is due) and EXAMINE go out before any answer; the sync uses the
// examined folder without selecting it again, and only that first sync does.
TEST(ImapLoginFlight, LoginAndExamineGoOutTogether) {
  struct Case {
    const char* name;
    std::string email, greeting;
    std::vector<std::string> before;  // exchanges before the flight: client line, server answer
    std::vector<std::string> flight;
  };
  const Case cases[] = {
      {"capabilities in the greeting", "me@example.test", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n", {},
       {"a1 LOGIN me@example.test pw\r\n", "a2 EXAMINE Box\r\n"}},
      {"capabilities asked for", "me@example.test", "* OK hi\r\n",
       {"a1 CAPABILITY\r\n", "* CAPABILITY IMAP4rev1\r\na1 OK\r\n"},
       {"a2 LOGIN me@example.test pw\r\n", "a3 EXAMINE Box\r\n"}},
      {"a provider that wants the ID", "me@qq.com", "* OK [CAPABILITY IMAP4rev1] hi\r\n", {},
       {"a1 LOGIN me@qq.com pw\r\n", "a2 " + kID + "\r\n", "a3 EXAMINE Box\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(
        [&](Peer& p) {
          p.write(c.greeting);
          for (std::size_t i = 0; i + 1 < c.before.size(); i += 2) {
            expectLine(p, c.before[i]);
            p.write(c.before[i + 1]);
          }
          // Every line of the flight arrives before the server has answered anything.
          for (const std::string& line : c.flight) expectLine(p, line);
          int tag = static_cast<int>(c.before.size() / 2) + 1;
          p.write("a" + std::to_string(tag) + " OK [CAPABILITY IMAP4rev1 MOVE] in\r\n");
          if (c.flight.size() == 3) p.write("* ID NIL\r\na" + std::to_string(++tag) + " OK\r\n");
          p.write("* 2 EXISTS\r\na" + std::to_string(++tag) + " OK [READ-ONLY] ok\r\n");
          const std::string fetch = "a" + std::to_string(++tag);
          expectLine(p, fetch + " FETCH 1:2 " + imap_fake::kSummaryItems + "\r\n");
          p.write(summaries(fetch));
          // A second sync selects the folder: the first operation may have changed what is selected.
          const std::string again = "a" + std::to_string(++tag);
          expectLine(p, again + " EXAMINE Box\r\n");
          p.write("* 0 EXISTS\r\n" + again + " OK [READ-ONLY] ok\r\n");
          expectLine(p, "a" + std::to_string(++tag) + " LOGOUT\r\n");
        },
        TestCerts::get().goodServer);
    mail::Account account = imap_fake::account(server.port(), "ssl");
    account.Email = c.email;
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", account, examining("Box"));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    EXPECT_EQ((*client)->capabilities(), (std::vector<std::string>{"IMAP4REV1", "MOVE"}));
    auto got = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    std::vector<std::pair<std::uint32_t, std::string>> seen;
    for (const auto& s : *got) seen.emplace_back(s.UID, s.Subject);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::string>>{{9, "nine"}, {7, "seven"}}));
    auto second = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    EXPECT_TRUE(second->empty());
    EXPECT_FALSE((*client)->Close());
  }
}

// The summaries after the flight equal those of the path that logs in and examines one step at a time.
TEST(ImapLoginFlight, SummariesEqualTheStepByStepPath) {
  auto serve = [](bool flight) {
    return [flight](Peer& p) {
      p.write("* OK [CAPABILITY IMAP4rev1] hi\r\n");
      expectLine(p, "a1 LOGIN me@example.test pw\r\n");
      if (!flight) p.write("a1 OK [CAPABILITY IMAP4rev1] in\r\n");
      expectLine(p, "a2 EXAMINE Box\r\n");
      p.write(std::string(flight ? "a1 OK [CAPABILITY IMAP4rev1] in\r\n" : "") + "* 2 EXISTS\r\na2 OK ok\r\n");
      expectLine(p, "a3 FETCH 1:2 " + imap_fake::kSummaryItems + "\r\n");
      p.write(summaries("a3"));
      imap_fake::drain(p);
    };
  };
  std::vector<std::vector<mail::MessageSummary>> results;
  for (bool flight : {true, false}) {
    SCOPED_TRACE(flight ? "flight" : "step by step");
    FakeServer server(serve(flight), TestCerts::get().goodServer);
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port(), "ssl"),
                                examining(flight ? "Box" : ""));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto got = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    results.push_back(*got);
  }
  ASSERT_EQ(results[0].size(), 2u);
  EXPECT_EQ(results[0], results[1]);
}

// Refusals inside the flight: a refused LOGIN is the error (worded as a failed authentication), whatever
// the commands behind it got; a refused EXAMINE after a good login is the sync's own select error.
TEST(ImapLoginFlight, RefusalsInsideTheFlight) {
  // The server answers the EXAMINE too, or hangs up after the refusal without answering it.
  for (const std::string rest : {"a2 BAD [CLIENTBUG] not authenticated\r\n", "* BYE too many failures\r\n"}) {
    SCOPED_TRACE(rest);
    FakeServer refused(
        [&](Peer& p) {
          p.write("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n");
          expectLine(p, "a1 LOGIN me@example.test pw\r\n");
          expectLine(p, "a2 EXAMINE Box\r\n");
          p.write("a1 NO [AUTHENTICATIONFAILED] wrong\r\n" + rest);
          p.close();
        },
        TestCerts::get().goodServer);
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(refused.port(), "ssl"),
                                examining("Box"));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().message(),
              "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] wrong");
  }

  FakeServer missing(
      [](Peer& p) {
        p.write("* OK [CAPABILITY IMAP4rev1] hi\r\n");
        expectLine(p, "a1 LOGIN me@example.test pw\r\n");
        expectLine(p, "a2 EXAMINE Box\r\n");
        p.write("a1 OK [CAPABILITY IMAP4rev1] in\r\na2 NO [NONEXISTENT] no such folder\r\n");
        expectLine(p, "a3 EXAMINE Box\r\n");
        p.write("a3 NO [NONEXISTENT] no such folder\r\n");
        imap_fake::drain(p);
      },
      TestCerts::get().goodServer);
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(missing.port(), "ssl"),
                              examining("Box"));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto got = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "mail: select folder \"Box\": imap: NO [NONEXISTENT] no such folder");
}

// Where the flight is not safe, LOGIN goes alone and the client waits for its answer: the server refuses
// it, and the client must not have sent anything behind it.
TEST(ImapLoginFlight, UnsafeFlightsWaitForTheLogin) {
  struct Case {
    const char* name;
    const char* security;
    std::string greeting, password, login;
    std::function<void(Peer&)> literal;  // the continuation exchange of a synchronising literal
  };
  const Case cases[] = {
      {"plain connection", "none", "* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n", "pw",
       "a1 LOGIN me@example.test pw\r\n", {}},
      {"password needs a literal and the server has no LITERAL+", "ssl", "* OK [CAPABILITY IMAP4rev1 LITERAL-] hi\r\n",
       "密码", "a1 LOGIN me@example.test {6}\r\n",
       [](Peer& p) {
         p.write("+ go on\r\n");
         expectLine(p, "密码\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string received;
    {
      FakeServer server(
          [&](Peer& p) {
            p.write(c.greeting);
            expectLine(p, c.login);
            if (c.literal) c.literal(p);
            p.write("a1 NO [AUTHENTICATIONFAILED] wrong\r\n");
            imap_fake::drain(p);
            received = p.received;
          },
          std::string(c.security) == "ssl" ? TestCerts::get().goodServer : nullptr);
      auto client = mail::Connect(base::Context().withTimeout(10s), c.password,
                                  imap_fake::account(server.port(), c.security), examining("Box"));
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().message(),
                "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] wrong");
    }  // the server's script has finished
    EXPECT_EQ(received.find("EXAMINE"), std::string::npos) << received;
  }
}

// With LITERAL+ a password that needs a literal still rides in the flight, as a non-synchronising one.
TEST(ImapLoginFlight, NonSynchronisingLiteralRidesInTheFlight) {
  FakeServer server(
      [](Peer& p) {
        p.write("* OK [CAPABILITY IMAP4rev1 LITERAL+] hi\r\n");
        expectLine(p, "a1 LOGIN me@example.test {6+}\r\n");
        expectLine(p, "密码\r\n");
        expectLine(p, "a2 EXAMINE Box\r\n");
        p.write("a1 NO [AUTHENTICATIONFAILED] wrong\r\na2 BAD not authenticated\r\n");
        imap_fake::drain(p);
      },
      TestCerts::get().goodServer);
  auto client = mail::Connect(base::Context().withTimeout(10s), "密码", imap_fake::account(server.port(), "ssl"),
                              examining("Box"));
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(),
            "mail: IMAP authentication for me@example.test failed: imap: NO [AUTHENTICATIONFAILED] wrong");
}

}  // namespace
