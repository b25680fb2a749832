// ostra flag and ostra move as whole processes against scripted servers: one command per folder over the
// UID set, the new UIDs printed as the server reported them (and not where the report cannot be
// believed), refusals, and arguments that never reach a server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mail/imap_fake_script.h"
#include "net/fake_server.h"
#include "support/run_command.h"

namespace {

using imap_fake::expectLine;
using testing_support::FakeServer;
using testing_support::Peer;

// One line the tool must send, and the raw reply the server writes back, tagged lines included.
struct Exchange {
  std::string expect, answer;
};

// After the login, each line the tool must send and the answer; then its logout and nothing else.
FakeServer::Script dialogue(std::vector<Exchange> steps) {
  // The steps are moved into the script, so it owns them after dialogue returns.
  return [steps = std::move(steps)](Peer& p) {
    imap_fake::greetAndLogin(p);
    for (const Exchange& step : steps) {
      expectLine(p, step.expect);
      p.write(step.answer);
    }
    // Steps are tagged from a2 on, so after two steps the logout is a4; an extra or missing step
    // fails the match here.
    expectLine(p, "a" + std::to_string(steps.size() + 2) + " LOGOUT\r\n");
    p.write("* BYE bye\r\n");
  };
}

testing_support::CommandRun runTool(int port, const std::string& args) {
  // The password goes through the environment, standard input is empty, and standard error is
  // merged into the output so the tests can search refusals.
  return testing_support::runCommand("OSTRA_PASSWORD=pw " + std::string(OSTRA_CLI_PATH) +
                                     " --host 127.0.0.1 --port " + std::to_string(port) +
                                     " --security none --user me@example.test " + args + " </dev/null 2>&1");
}

// Parses each output line as its own JSON document; a final line without a newline is still read,
// and a trailing newline adds no empty entry.
std::vector<nlohmann::json> lines(const std::string& out) {
  std::vector<nlohmann::json> docs;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    // Parsing without exceptions turns a bad line into a discarded value, so a comparison fails
    // instead of the test aborting.
    docs.push_back(nlohmann::json::parse(line, nullptr, false));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return docs;
}

TEST(CliActions, MovePrintsEachUIDWithTheOneTheServerGave) {
  struct Case {
    const char* name;
    std::string report;
    std::vector<nlohmann::json> want;
  };
  // A null value: the newUid a line carries when no new UID can be given.
  const nlohmann::json none;
  // COPYUID pairs the two sets in order, so 3:5,9 against 40:43 gives 3→40, 4→41, 5→42, 9→43; the
  // third report covers 1:4, which is not the moved set.
  const Case cases[] = {
      {"reported",
       "* OK [COPYUID 7 3:5,9 40:43] moved\r\n",
       {{{"uid", 3}, {"newUid", 40}}, {{"uid", 4}, {"newUid", 41}}, {{"uid", 5}, {"newUid", 42}},
        {{"uid", 9}, {"newUid", 43}}}},
      {"not reported", "",
       {{{"uid", 3}, {"newUid", none}}, {{"uid", 4}, {"newUid", none}}, {{"uid", 5}, {"newUid", none}},
        {{"uid", 9}, {"newUid", none}}}},
      // A report that names messages that were not moved is not believed at all.
      {"a report about other messages",
       "* OK [COPYUID 7 1:4 40:43] moved\r\n",
       {{{"uid", 3}, {"newUid", none}}, {{"uid", 4}, {"newUid", none}}, {{"uid", 5}, {"newUid", none}},
        {{"uid", 9}, {"newUid", none}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool is given 9 3 4 5 and must send them sorted and merged as 3:5,9.
    FakeServer server(dialogue({{"a2 SELECT INBOX\r\n", "a2 OK [READ-WRITE] in\r\n"},
                                {"a3 UID MOVE 3:5,9 Archive\r\n", c.report + "a3 OK done\r\n"}}));
    const auto run = runTool(server.port(), "move INBOX 9 3 4 5 Archive");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines(run.out), c.want) << run.out;
  }
}

TEST(CliActions, FlagSendsOneStoreForTheSet) {
  struct Case {
    const char* change;
    std::string store;
  };
  const Case cases[] = {{"--seen", "+FLAGS.SILENT (\\Seen)"},
                        {"--unseen", "-FLAGS.SILENT (\\Seen)"},
                        {"--star", "+FLAGS.SILENT (\\Flagged)"},
                        {"--unstar", "-FLAGS.SILENT (\\Flagged)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Given 8 2 7, the tool sends 2,7:8 in one STORE.
    FakeServer server(dialogue({{"a2 SELECT Later\r\n", "a2 OK [READ-WRITE] in\r\n"},
                                {"a3 UID STORE 2,7:8 " + c.store + "\r\n", "a3 OK stored\r\n"}}));
    const auto run = runTool(server.port(), std::string("flag Later 8 2 7 ") + c.change);
    ASSERT_EQ(run.status, 0) << run.out;
    const auto docs = lines(run.out);
    ASSERT_EQ(docs.size(), 1u) << run.out;
    // The printed uids keep the order they were given in, not the sorted order sent.
    EXPECT_EQ(docs[0]["uids"], nlohmann::json({8, 2, 7}));
    // The change is printed without its leading "--".
    EXPECT_EQ(docs[0]["change"], std::string(c.change).substr(2));
  }
}

TEST(CliActions, ARefusalExitsWithOneAndSaysWhy) {
  FakeServer server(dialogue({{"a2 SELECT INBOX\r\n", "a2 OK [READ-WRITE] in\r\n"},
                              {"a3 UID MOVE 3 Nowhere\r\n", "a3 NO [TRYCREATE] no such mailbox\r\n"}}));
  const auto run = runTool(server.port(), "move INBOX 3 Nowhere");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("TRYCREATE"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("newUid"), std::string::npos) << "nothing moved";
}

// Nothing here reaches the server: the port is closed, so any attempt would fail with status 1.
TEST(CliActions, BadArgumentsExitWithTwo) {
  // Cases cover a missing UID, change or destination, two changes, a flag option on move, zero, a
  // negative number, 4294967296 (one past the 32-bit range), trailing junk, ranges, comma lists
  // and an empty UID.
  const char* cases[] = {
      "flag INBOX --seen",
      "flag INBOX 3",
      "flag INBOX 3 --seen --star",
      "move INBOX 3",
      "move INBOX 3 Archive --seen",
      "move INBOX 0 Archive",
      "move INBOX -3 Archive",
      "move INBOX 4294967296 Archive",
      "move INBOX 3x Archive",
      "move INBOX 3:5 Archive",
      "flag INBOX '1,2' --seen",
      "flag INBOX '' --seen",
  };
  for (const char* args : cases) {
    const auto run = runTool(1, args);
    EXPECT_EQ(run.status, 2) << args << "\n" << run.out;
  }
  // Status 0 on the closed port shows the same-folder move never connects.
  EXPECT_EQ(runTool(1, "move INBOX 5 INBOX").status, 0) << "a move into the folder it is in does nothing";
}

}  // namespace
