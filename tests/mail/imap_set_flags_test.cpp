// One flag for many messages: the UID sets and the exact commands SetFlags sends to a scripted server.
#include <gtest/gtest.h>

#include "mail/imap/imap.h"
#include "mail/imap/imap_command.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeServer;
using testing_support::Peer;

using imap_fake::expectLine;
using imap_fake::greetAndLogin;

TEST(ImapUIDSet, RunsBecomeRangesInOrderWithoutRepeats) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> uids;
    std::string want;
  };
  // The UIDs are sorted, duplicates dropped and consecutive runs written as a:b; for example
  // {9,3,4,5,12,4,3} gives 3,4,5,9,12 and then "3:5,9,12". The largest 32-bit UID must still join
  // its run.
  const Case cases[] = {
      {"empty", {}, ""},
      {"one", {7}, "7"},
      {"unsorted with repeats", {9, 3, 4, 5, 12, 4, 3}, "3:5,9,12"},
      {"two runs", {1, 2, 10, 11, 12}, "1:2,10:12"},
      {"top of the range", {4294967295u, 4294967294u, 1}, "1,4294967294:4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::imap::uidSet(c.uids), c.want) << c.name;
}

TEST(ImapUIDSet, LongSetsAreCutBetweenRunsAndKeepEveryUID) {
  std::vector<std::uint32_t> uids;
  // A step of 2 keeps every UID separate, so no ranges shorten the text and the 100-byte cap
  // forces several pieces.
  for (std::uint32_t uid = 100000; uid < 104000; uid += 2) uids.push_back(uid);  // no two adjacent
  const std::vector<std::string> sets = mail::imap::uidSets(uids, 100);
  ASSERT_GT(sets.size(), 1u);
  std::string joined;
  for (const std::string& set : sets) {
    EXPECT_LE(set.size(), 100u);
    EXPECT_FALSE(set.starts_with(',') || set.ends_with(',')) << set;
    // Rejoining the pieces with commas must give the single set: cuts fall only at commas and no
    // UID is lost or repeated.
    joined += (joined.empty() ? "" : ",") + set;
  }
  EXPECT_EQ(joined, mail::imap::uidSet(uids));
  // No UIDs give no pieces, hence no command.
  EXPECT_TRUE(mail::imap::uidSets({}, 100).empty());
}

struct Exchange {
  std::string expect, answer;
};

// Runs SetFlags against a server that checks each line; after the exchanges the next line is the logout.
base::Error setFlagsAgainst(const std::vector<Exchange>& exchanges, const std::vector<std::uint32_t>& uids,
                            const std::string& flag, bool on) {
  FakeServer server([&](Peer& p) {
    greetAndLogin(p);
    for (const Exchange& e : exchanges) {
      expectLine(p, e.expect);
      p.write(e.answer);
    }
    // The login uses tag a1 and the exchanges take a2 onward, so after n exchanges the logout is
    // a(2+n).
    expectLine(p, "a" + std::to_string(2 + exchanges.size()) + " LOGOUT\r\n");
    p.write("* BYE bye\r\n");
  });
  auto client = mail::Connect(base::Context().withTimeout(10s), "pw", imap_fake::account(server.port()));
  EXPECT_TRUE(client.has_value()) << client.error().message();
  if (!client) return client.error();
  // Close runs even after a failed SetFlags, so the server's script still sees its LOGOUT.
  const base::Error err = (*client)->SetFlags(base::Context().withTimeout(10s), "INBOX", uids, flag, on);
  (*client)->Close();
  return err;
}

const Exchange kSelect{"a2 SELECT INBOX\r\n", "* 9 EXISTS\r\na2 OK [READ-WRITE] selected\r\n"};

TEST(ImapSetFlags, OneStoreWithAUIDSetPerFolder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> uids;
    std::string flag;
    bool on;
    std::string store;
  };
  // Flag names are case-normalised ("flagged" becomes \Flagged), on selects +FLAGS or -FLAGS, and
  // duplicate UIDs collapse into the set.
  const Case cases[] = {
      {"seen on", {9, 3, 4, 5, 12, 4}, "\\Seen", true, "a3 UID STORE 3:5,9,12 +FLAGS.SILENT (\\Seen)\r\n"},
      {"star off", {42}, "flagged", false, "a3 UID STORE 42 -FLAGS.SILENT (\\Flagged)\r\n"},
  };
  for (const Case& c : cases) {
    const base::Error err = setFlagsAgainst({kSelect, {c.store, "a3 OK stored\r\n"}}, c.uids, c.flag, c.on);
    EXPECT_FALSE(err) << c.name << ": " << err.message();
  }
}

TEST(ImapSetFlags, AnEmptyListSendsNothing) {
  // With no UIDs not even the SELECT is sent; the logout comes as a2.
  EXPECT_FALSE(setFlagsAgainst({}, {}, "\\Seen", true));
}

TEST(ImapSetFlags, ARefusedStoreIsTheResult) {
  const base::Error err = setFlagsAgainst(
      {kSelect, {"a3 UID STORE 1:2 +FLAGS.SILENT (\\Seen)\r\n", "a3 NO [CANNOT] read-only mailbox\r\n"}}, {1, 2},
      "seen", true);
  // The tagged NO becomes the error, with its code and text.
  EXPECT_EQ(err.message(), "imap: NO [CANNOT] read-only mailbox");
}

TEST(ImapSetFlags, AHugeScatteredSetGoesInSeveralStoresOfBoundedLength) {
  std::vector<std::uint32_t> uids;
  // 2000 scattered seven-digit UIDs need about 16000 bytes as one set, so the 7000-byte cap must
  // split them.
  for (std::uint32_t uid = 1000000; uid < 1000000 + 2 * 2000; uid += 2) uids.push_back(uid);
  const std::vector<std::string> sets = mail::imap::uidSets(uids, 7000);
  ASSERT_GT(sets.size(), 1u) << "the case must need more than one command";
  std::vector<Exchange> exchanges{kSelect};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const std::string tag = "a" + std::to_string(3 + i);
    exchanges.push_back({tag + " UID STORE " + sets[i] + " +FLAGS.SILENT (\\Seen)\r\n", tag + " OK stored\r\n"});
    // Each STORE line, with its tag and flag, stays under 8192 bytes.
    EXPECT_LT(exchanges.back().expect.size(), 8192u);
  }
  EXPECT_FALSE(setFlagsAgainst(exchanges, uids, "seen", true));
}

}  // namespace
