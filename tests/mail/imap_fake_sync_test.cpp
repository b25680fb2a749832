// Summary syncs and moves against scripted servers: previews lost to a broken connection, messages on
// their way out, the exact commands of each move path, and a response built to exhaust memory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mail/imap/imap.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using imap_fake::expectLine;
using imap_fake::greetAndLogin;
using imap_fake::serveSummaries;
using testing_support::FakeServer;
using testing_support::Peer;

// A preview round that breaks (connection dropped, or a reply that cannot be read) costs the previews,
// not the summaries; the broken connection is not used again.
TEST(ImapFakeSync, PreviewRoundFailureKeepsTheSummaries) {
  struct Case {
    const char* name;
    bool pipelined;
    std::string firstPreviewCommand;
    std::function<void(Peer&)> fault;
  };
  auto drop = [](Peer& p) { p.close(); };
  auto garbage = [](Peer& p) {
    p.write("* 2 FETCH (UID 9 BODY[TEXT]<0> \"never closed\r\n");
    imap_fake::drain(p);
  };
  const std::string both = "a4 UID FETCH 5,9 (UID BODY.PEEK[TEXT]<0.512>)\r\n";
  const std::string newest = "a4 UID FETCH 9 (UID BODY.PEEK[TEXT]<0.512>)\r\n";
  const Case cases[] = {
      {"pipelined, connection dropped", true, both, drop},
      {"pipelined, unreadable reply", true, both, garbage},
      {"one by one, connection dropped", false, newest, drop},
      {"one by one, unreadable reply", false, newest, garbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](Peer& p) {
      greetAndLogin(p);
      serveSummaries(p, {{5, "\\Seen"}, {9, ""}}, c.pipelined);
      expectLine(p, c.firstPreviewCommand);
      c.fault(p);
    });
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    const base::Context ctx = base::Context().withTimeout(10s);
    auto summaries = (*client)->SyncFolder(ctx, "Box", 10, mail::SyncOptions{c.pipelined});
    ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
    ASSERT_EQ(summaries->size(), 2u);
    EXPECT_EQ((*summaries)[0].UID, 9u);
    EXPECT_EQ((*summaries)[0].Subject, "m9");
    EXPECT_EQ((*summaries)[0].Preview, "");
    EXPECT_EQ((*summaries)[1].UID, 5u);
    EXPECT_TRUE((*summaries)[1].Seen);
    EXPECT_EQ((*summaries)[1].Preview, "");
    // What is left of the last exchange would be read as the answer to the next command.
    const base::Error next = (*client)->CreateFolder(ctx, "Next");
    EXPECT_TRUE(base::is(next, mail::ErrNotConnected())) << next.message();
  }
}

// A message flagged \Deleted is left out of the summaries, and its preview is not asked for.
TEST(ImapFakeSync, DeletedMessagesAreHidden) {
  FakeServer server([](Peer& p) {
    greetAndLogin(p);
    serveSummaries(p, {{5, "\\Seen"}, {9, "\\Seen \\DELETED"}, {12, ""}});
    expectLine(p, "a4 UID FETCH 5,12 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    p.write("* 1 FETCH (UID 5 BODY[TEXT]<0> \"five\")\r\n* 3 FETCH (UID 12 BODY[TEXT]<0> \"twelve\")\r\na4 OK\r\n");
    expectLine(p, "a5 LOGOUT\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
  ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const auto& s : *summaries) got.emplace_back(s.UID, s.Preview);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::string>>{{12, "twelve"}, {5, "five"}}));
  EXPECT_FALSE((*client)->Close());
}

// The start of section 1 that rides with the summaries gives the preview where section 1 is the preview
// section; everything else (a nested text part, an answer without section 1 or with NIL) still gets its
// own preview round, and a section 1 that is not the preview section is never used.
TEST(ImapFakeSync, SectionOneWithTheSummariesSavesThePreviewRound) {
  const std::string alternative =
      "((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1)"
      "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 9 1) \"alternative\")";
  const std::string mixed = "(" + alternative + "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 4) \"mixed\")";
  auto line = [](int seq, int uid, const std::string& body, const std::string& extra) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS () ENVELOPE " +
           imap_fake::envelope("m" + std::to_string(uid)) + " BODYSTRUCTURE " + body + extra + ")\r\n";
  };
  FakeServer server([&](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 EXAMINE Box\r\n");
    p.write("* 5 EXISTS\r\na2 OK [READ-ONLY] ok\r\n");
    expectLine(p, "a3 FETCH 1:5 " + imap_fake::kSummaryItems + "\r\n");
    p.write(line(1, 10, imap_fake::kPlainBody, " BODY[1]<0> {11}\r\nplain  text") +      // single part: used
            line(2, 11, "(" + imap_fake::kPlainBody + "(\"image\" \"png\" NIL NIL NIL \"base64\" 4) \"mixed\")",
                 " BODY[1]<0> \"first part\"") +                                          // part 1: used
            line(3, 12, mixed, " BODY[1]<0> \"--boundary of 1\"") +                       // preview is 1.1
            line(4, 13, imap_fake::kPlainBody, "") +                                       // not answered
            line(5, 14, imap_fake::kPlainBody, " BODY[1]<0> NIL") +                        // NIL
            "a3 OK done\r\n");
    expectLine(p, "a4 UID FETCH 12 (UID BODY.PEEK[1.1]<0.512>)\r\n");
    expectLine(p, "a5 UID FETCH 13:14 (UID BODY.PEEK[TEXT]<0.512>)\r\n");
    p.write("* 3 FETCH (UID 12 BODY[1.1]<0> \"nested\")\r\na4 OK\r\n"
            "* 4 FETCH (UID 13 BODY[TEXT]<0> \"thirteen\")\r\n* 5 FETCH (UID 14 BODY[TEXT]<0> \"fourteen\")\r\n"
            "a5 OK\r\n");
    expectLine(p, "a6 LOGOUT\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 10);
  ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const auto& s : *summaries) got.emplace_back(s.UID, s.Preview);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::string>>{
                     {14, "fourteen"}, {13, "thirteen"}, {12, "nested"}, {11, "first part"}, {10, "plain text"}}));
  EXPECT_FALSE((*client)->Close());
}

// The newest messages are fetched in one command by sequence number, their UIDs among the items. The
// summaries come out newest first whatever order the server answers in; a FETCH the server volunteers
// for a message outside the range (a flag change) adds nothing; a refused fetch is the sync's error.
TEST(ImapFakeSync, SummariesComeFromOneFetchBySequenceNumber) {
  const std::string fetch = "a3 FETCH 4:6 " + imap_fake::kSummaryItems + "\r\n";
  auto summary = [](int seq, int uid, const std::string& flags) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + ") ENVELOPE " +
           imap_fake::envelope("m" + std::to_string(uid)) + " BODYSTRUCTURE (\"image\" \"png\" NIL NIL NIL "
           "\"base64\" 4))\r\n";
  };
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::pair<std::uint32_t, bool>> want;  // UID, seen
    std::string error;
  };
  const Case cases[] = {
      {"ascending, with a volunteered flag change and a UID 0",
       summary(4, 20, "") + "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n" + summary(5, 31, "\\Seen") +
           "* 6 FETCH (UID 0 FLAGS ())\r\n" + summary(6, 40, "\\Deleted") + "a3 OK done\r\n",
       {{31, true}, {20, false}},
       ""},
      {"descending", summary(6, 40, "") + summary(5, 31, "") + summary(4, 20, "") + "a3 OK done\r\n",
       {{40, false}, {31, false}, {20, false}}, ""},
      {"refused", summary(4, 20, "") + "a3 NO [SERVERBUG] cannot\r\n", {},
       "mail: fetch messages in \"Box\": imap: NO [SERVERBUG] cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](Peer& p) {
      greetAndLogin(p);
      expectLine(p, "a2 EXAMINE Box\r\n");
      p.write("* 6 EXISTS\r\na2 OK [READ-ONLY] ok\r\n");
      expectLine(p, fetch);
      p.write(c.answer);
      // No preview is wanted for an image: the next line is the logout.
      expectLine(p, "a4 LOGOUT\r\n");
    });
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto summaries = (*client)->SyncFolder(base::Context().withTimeout(10s), "Box", 3);
    if (!c.error.empty()) {
      ASSERT_FALSE(summaries.has_value());
      EXPECT_EQ(summaries.error().message(), c.error);
    } else {
      ASSERT_TRUE(summaries.has_value()) << summaries.error().message();
      std::vector<std::pair<std::uint32_t, bool>> got;
      for (const auto& s : *summaries) got.emplace_back(s.UID, s.Seen);
      EXPECT_EQ(got, c.want);
      for (const auto& s : *summaries) EXPECT_EQ(s.Subject, "m" + std::to_string(s.UID));
    }
    EXPECT_FALSE((*client)->Close());
  }
}

// The exact commands of a move on each kind of server. Without MOVE and UIDPLUS a plain EXPUNGE would
// also erase every other message flagged \Deleted, so it is sent only when the search finds none.
TEST(ImapFakeSync, MovePathsSendExactlyTheseCommands) {
  struct Step {
    std::string expect, answer;
  };
  struct Case {
    const char* name;
    std::string caps;
    std::vector<Step> steps;
  };
  const Step copy{"a3 UID COPY 7 Archive\r\n", "a3 OK [COPYUID 9 7 40] copied\r\n"};
  const Step store{"a4 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n", "a4 OK stored\r\n"};
  const std::string search = "a5 UID SEARCH DELETED\r\n";
  const Case cases[] = {
      {"MOVE", "IMAP4rev1 MOVE UIDPLUS", {{"a3 UID MOVE 7 Archive\r\n", "* OK [COPYUID 9 7 40] moved\r\na3 OK done\r\n"}}},
      {"UIDPLUS only", "IMAP4rev1 UIDPLUS", {copy, store, {"a5 UID EXPUNGE 7\r\n", "* 3 EXPUNGE\r\na5 OK done\r\n"}}},
      {"neither, the moved message is the only one flagged",
       "IMAP4rev1",
       {copy, store, {search, "* SEARCH 7\r\na5 OK done\r\n"}, {"a6 EXPUNGE\r\n", "* 3 EXPUNGE\r\na6 OK done\r\n"}}},
      {"neither, another message is flagged too", "IMAP4rev1", {copy, store, {search, "* SEARCH 3 7\r\na5 OK done\r\n"}}},
      {"neither, the search finds another but not ours", "IMAP4rev1", {copy, store, {search, "* SEARCH 3\r\na5 OK\r\n"}}},
      {"neither, the search finds nothing", "IMAP4rev1", {copy, store, {search, "* SEARCH\r\na5 OK done\r\n"}}},
      {"neither, the search is refused", "IMAP4rev1", {copy, store, {search, "a5 NO [SERVERBUG] cannot search\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&](Peer& p) {
      greetAndLogin(p, c.caps);
      expectLine(p, "a2 SELECT INBOX\r\n");
      p.write("* 3 EXISTS\r\na2 OK [READ-WRITE] selected\r\n");
      for (const Step& step : c.steps) {
        expectLine(p, step.expect);
        p.write(step.answer);
      }
      // The next thing the client sends is its logout: nothing else was sent in between.
      expectLine(p, "a" + std::to_string(3 + c.steps.size()) + " LOGOUT\r\n");
      p.write("* BYE bye\r\n");
    });
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto moved = (*client)->MoveReportingUID(base::Context().withTimeout(10s), "INBOX", 7, "Archive");
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(*moved, std::optional<std::uint32_t>(40));
    (*client)->Close();
  }
}

// A flag that would smuggle syntax into UID STORE or APPEND is refused before anything is sent.
TEST(ImapFakeSync, HostileFlagsNeverReachTheServer) {
  FakeServer server([](Peer& p) {
    greetAndLogin(p);
    expectLine(p, "a2 LOGOUT\r\n");  // nothing in between
    p.write("a2 OK bye\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  ASSERT_TRUE(client.has_value()) << client.error().message();
  const base::Context ctx = base::Context().withTimeout(10s);
  const base::Error store = (*client)->SetFlag(ctx, "INBOX", 1, "x) UID STORE 1:* +FLAGS.SILENT (\\Deleted", true);
  EXPECT_TRUE(base::is(store, mail::ErrInvalidAccount())) << store.message();
  const base::Error append = (*client)->Append(ctx, "Sent", "Subject: x\r\n\r\nx\r\n", {"\\Seen", "$a {5}"});
  EXPECT_TRUE(base::is(append, mail::ErrInvalidAccount())) << append.message();
  (*client)->Close();
}

// The process's peak resident memory since the last reset, in bytes.
std::int64_t peakRSS() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Every literal is under the cap on one literal, but together they would take 8 GiB. The reply is cut
// off with an error well before, and memory stays bounded.
TEST(ImapFakeSync, ManyLiteralsInOneResponseAreBounded) {
  const std::string chunk(8u << 20, 'x');
  int sent = 0;
  {
    FakeServer server([&](Peer& p) {
      greetAndLogin(p);
      expectLine(p, "a2 EXAMINE INBOX\r\n");
      p.write("* 1 FETCH (UID 1");
      for (; sent < 1000; ++sent) {
        if (!p.write(" BODY[" + std::to_string(sent + 1) + "] {" + std::to_string(chunk.size()) + "}\r\n") ||
            !p.write(chunk)) {
          break;  // the client gave up on this reply and closed the connection
        }
      }
    });
    auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
    ASSERT_TRUE(client.has_value()) << client.error().message();
    resetPeakRSS();
    const std::int64_t before = peakRSS();
    ASSERT_GT(before, 0);
    auto summaries = (*client)->SyncFolder(base::Context().withTimeout(60s), "INBOX", 10);
    const std::int64_t growth = peakRSS() - before;
    ASSERT_FALSE(summaries.has_value());
    EXPECT_EQ(summaries.error().message(), "mail: select folder \"INBOX\": imap: response exceeds 16777216 bytes");
    // Two literals' worth plus the sanitizers' own bookkeeping; without the cap this runs into gigabytes.
    EXPECT_LT(growth, std::int64_t{512} << 20) << "peak grew by " << growth << " bytes";
    (*client)->Close();
  }
  EXPECT_LT(sent, 1000);
}

}  // namespace
