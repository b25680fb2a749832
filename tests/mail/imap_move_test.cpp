// Moves over UID sets and Message-ID searches against scripted servers: the commands sent, the new UIDs
// read from COPYUID (and the hostile reports that must not be believed), and what a refused part leaves.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mail/imap/imap.h"
#include "mail/imap/imap_move.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using imap_fake::expectLine;
using imap_fake::greetAndLogin;
using testing_support::FakeServer;
using testing_support::Peer;
using UIDMap = std::map<std::uint32_t, std::uint32_t>;

TEST(ImapMove, UIDSetsAreReadWithinTheirCap) {
  struct Case {
    const char* text;
    std::size_t cap;
    std::optional<std::vector<std::uint32_t>> want;
  };
  const Case cases[] = {
      {"7", 5, std::vector<std::uint32_t>{7}},
      {"3:5,9", 5, std::vector<std::uint32_t>{3, 4, 5, 9}},
      {"5:3", 5, std::vector<std::uint32_t>{3, 4, 5}},
      {"3:5,9", 3, std::nullopt},           // more UIDs than were moved
      {"1:4294967295", 10, std::nullopt},  // would be four billion numbers
      {"4294967295", 1, std::vector<std::uint32_t>{4294967295u}},
      {"4294967296", 1, std::nullopt},  // past 32 bits
      {"0", 1, std::nullopt},
      {"07", 1, std::nullopt},
      {"", 1, std::nullopt},
      {"3,", 2, std::nullopt},
      {",3", 2, std::nullopt},
      {"3:5:7", 9, std::nullopt},
      {"*", 9, std::nullopt},
      {"3:*", 9, std::nullopt},
      {"-3", 9, std::nullopt},
      {"+3", 9, std::nullopt},
      {"3 4", 9, std::nullopt},
      {"1:3", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mail::imap::parseUIDSet(c.text, c.cap), c.want) << c.text << " cap " << c.cap;
  }
}

TEST(ImapMove, CopyUIDPairsOnlyWhatWasMovedAndOnlyWhenConsistent) {
  struct Case {
    const char* args;
    std::vector<std::uint32_t> moved;
    UIDMap want;
  };
  const Case cases[] = {
      {"9 3:5,9 40:43", {3, 4, 5, 9}, {{3, 40}, {4, 41}, {5, 42}, {9, 43}}},
      {"9 7 40", {7}, {{7, 40}}},
      {"9 3,5 41,40", {3, 5}, {{3, 41}, {5, 40}}},  // paired in the order written
      {"9 3 40", {3, 5}, {{3, 40}}},                 // the server reported part of them
      {"9 3,5 40", {3, 5}, {}},                      // lengths differ: nothing is believed
      {"9 3,4 40,40", {3, 4}, {}},                   // two messages cannot share a new UID
      {"9 3,3 40,41", {3}, {}},                      // nor one message have two
      {"9 8 40", {3}, {}},                           // a message that was not moved
      {"9 3", {3}, {}},
      {"9 3 40 41", {3}, {}},
      {"0 3 40", {3}, {}},
      {"x 3 40", {3}, {}},
      {"9 3 0", {3}, {}},
      {"9 1:4294967295 1:4294967295", {3}, {}},
      {"", {3}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::imap::copyUIDPairs(c.args, c.moved), c.want) << c.args;
}

struct Step {
  std::string expect, answer;
};

// Serves the steps after the login and a SELECT of INBOX, then expects the logout.
std::function<void(Peer&)> script(std::string caps, std::vector<Step> steps, bool select = true) {
  return [caps = std::move(caps), steps = std::move(steps), select](Peer& p) {
    greetAndLogin(p, caps);
    int tag = 2;
    if (select) {
      expectLine(p, "a2 SELECT INBOX\r\n");
      p.write("* 9 EXISTS\r\na2 OK [READ-WRITE] selected\r\n");
      tag = 3;
    }
    for (const Step& step : steps) {
      expectLine(p, step.expect);
      p.write(step.answer);
      ++tag;
    }
    expectLine(p, "a" + std::to_string(tag) + " LOGOUT\r\n");
    p.write("* BYE bye\r\n");
  };
}

std::unique_ptr<mail::Client> connect(const FakeServer& server) {
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  EXPECT_TRUE(client.has_value()) << client.error().message();
  return client ? std::move(*client) : nullptr;
}

// One command for the whole set on every kind of server; the new UIDs come from COPYUID wherever the
// server puts it, and a server that reports nothing moves just as well.
TEST(ImapMove, ASetMovesWithOneCommandAndReportsTheNewUIDs) {
  struct Case {
    const char* name;
    std::string caps;
    std::vector<Step> steps;
    UIDMap want;
  };
  const std::vector<std::uint32_t> uids = {9, 3, 5, 4};
  const Step copy{"a3 UID COPY 3:5,9 Archive\r\n", "a3 OK [COPYUID 9 3:5,9 40:43] copied\r\n"};
  const Step store{"a4 UID STORE 3:5,9 +FLAGS.SILENT (\\Deleted)\r\n", "a4 OK stored\r\n"};
  const UIDMap all = {{3, 40}, {4, 41}, {5, 42}, {9, 43}};
  const Case cases[] = {
      {"MOVE, untagged COPYUID",
       "IMAP4rev1 MOVE UIDPLUS",
       {{"a3 UID MOVE 3:5,9 Archive\r\n", "* OK [COPYUID 9 3:5,9 40:43] moved\r\n* 1 EXPUNGE\r\na3 OK done\r\n"}},
       all},
      {"MOVE, no report", "IMAP4rev1 MOVE", {{"a3 UID MOVE 3:5,9 Archive\r\n", "a3 OK done\r\n"}}, {}},
      {"MOVE, a report naming other messages",
       "IMAP4rev1 MOVE",
       {{"a3 UID MOVE 3:5,9 Archive\r\n", "* OK [COPYUID 9 1:4 40:43] moved\r\na3 OK done\r\n"}},
       {}},
      {"UIDPLUS", "IMAP4rev1 UIDPLUS", {copy, store, {"a5 UID EXPUNGE 3:5,9\r\n", "a5 OK done\r\n"}}, all},
      {"neither, only ours flagged",
       "IMAP4rev1",
       {copy, store, {"a5 UID SEARCH DELETED\r\n", "* SEARCH 3 4 5 9\r\na5 OK\r\n"}, {"a6 EXPUNGE\r\n", "a6 OK\r\n"}},
       all},
      {"neither, another flagged too: no EXPUNGE",
       "IMAP4rev1",
       {copy, store, {"a5 UID SEARCH DELETED\r\n", "* SEARCH 2 3 4 5 9\r\na5 OK\r\n"}},
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(script(c.caps, c.steps));
    auto client = connect(server);
    ASSERT_TRUE(client);
    mail::MovedMessages out;
    ASSERT_FALSE(client->MoveMessages(base::Context().withTimeout(10s), "INBOX", uids, "Archive", out));
    EXPECT_EQ(out.newUIDs, c.want);
    EXPECT_EQ(out.moved, (std::vector<std::uint32_t>{3, 4, 5, 9}));
    client->Close();
  }
}

// A set too long for one line goes in pieces; a refused piece leaves its messages (and the later ones)
// out of `moved`, so the caller knows which stayed where they were.
TEST(ImapMove, ARefusedPieceTellsWhichMessagesStayed) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t uid = 1001; uids.size() < 3000; uid += 2) uids.push_back(uid);  // no ranges
  const std::vector<std::string> sets = mail::imap::uidSets(uids, 7000);
  ASSERT_GE(sets.size(), 3u);
  const auto firstPiece = *mail::imap::parseUIDSet(sets[0], uids.size());
  FakeServer server(script("IMAP4rev1 MOVE UIDPLUS",
                           {{"a3 UID MOVE " + sets[0] + " Archive\r\n", "a3 OK done\r\n"},
                            {"a4 UID MOVE " + sets[1] + " Archive\r\n", "a4 NO [OVERQUOTA] full\r\n"}}));
  auto client = connect(server);
  ASSERT_TRUE(client);
  mail::MovedMessages out;
  const base::Error e = client->MoveMessages(base::Context().withTimeout(10s), "INBOX", uids, "Archive", out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("mail: move messages "), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("OVERQUOTA"), std::string::npos) << e.message();
  EXPECT_EQ(out.moved, firstPiece);
  client->Close();
}

TEST(ImapMove, SearchByMessageIDMatchesTheWholeID) {
  FakeServer server(
      script("IMAP4rev1",
             {{"a2 EXAMINE Archive\r\n", "* 4 EXISTS\r\na2 OK [READ-ONLY] ok\r\n"},
              {"a3 UID SEARCH HEADER Message-ID <m.1@example.test>\r\n", "* SEARCH 12 7 12 0\r\na3 OK\r\n"}},
             false));
  auto client = connect(server);
  ASSERT_TRUE(client);
  auto found = client->SearchMessageID(base::Context().withTimeout(10s), "Archive", " <m.1@example.test> ");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::uint32_t>{7, 12}));
  client->Close();
}

// IDs that would carry more than one search key, or end the line, find nothing and send nothing.
TEST(ImapMove, HostileMessageIDsAreNeverSent) {
  FakeServer server(script("IMAP4rev1", {}, false));
  auto client = connect(server);
  ASSERT_TRUE(client);
  for (const char* id : {"", "<>", "a@b\r\na9 DELETE INBOX", "a b@c", "<a@b> <c@d>", "邮件@例子", "a@b\x01"}) {
    auto found = client->SearchMessageID(base::Context().withTimeout(10s), "Archive", id);
    ASSERT_TRUE(found) << id;
    EXPECT_TRUE(found->empty()) << id;
  }
  client->Close();
}

}  // namespace
