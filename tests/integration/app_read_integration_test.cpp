// Read state and stars against the test Dovecot (both profiles): reading through thirty unread messages,
// rapid star toggles, bulk flags across folders and accounts, the starred view and a refused star.
#include <gtest/gtest.h>

#include <map>

#include "app/connection_pool.h"
#include "integration/app_action_env.h"

namespace {

using testenv::Profile;

// The defaulted == lets one EXPECT_EQ compare both flags against an expected pair.
struct Flags {
  bool seen = false, flagged = false;
  bool operator==(const Flags&) const = default;
};

// Only flag reading is added; the constructors are inherited unchanged.
struct Mailbox : action_env::Mailbox {
  using action_env::Mailbox::Mailbox;
  // The server's flags of every message of the folder, by UID.
  std::map<std::uint32_t, Flags> flags(const std::string& folder) const {
    std::map<std::uint32_t, Flags> out;
    for (const auto& s : summaries(folder)) out[s.UID] = {s.Seen, s.Flagged};
    return out;
  }
};

using AppReadIntegrationTest = action_env::AppActionTest;

TEST_P(AppReadIntegrationTest, ReadingThroughThirtyUnreadMarksEveryOneReadOverASharedConnection) {
  Mailbox box("jthrough", GetParam());
  box.append("INBOX", 30);
  auto a = running({box.account});
  list(*a, box, "inbox", "INBOX");
  ASSERT_EQ(a->messages.size(), 30u);
  // Each message is shown in turn, as when stepping down the list, before any work runs. At most
  // four open connections means the flag writes shared pooled connections instead of one per
  // message.
  for (std::size_t i = 0; i < a->messages.size(); ++i) a->markShown(a->messages[i]);  // j, j, j, ...
  settle();
  for (const auto& [uid, flags] : box.flags("INBOX")) EXPECT_TRUE(flags.seen) << uid;
  EXPECT_EQ(a->err, "");
  EXPECT_LE(a->connectionPool()->openCount(box.account.ID), 4u);
}

TEST_P(AppReadIntegrationTest, RapidStarTogglesEndOnTheServerAsTheUserLeftThem) {
  Mailbox box("toggles", GetParam());
  box.append("INBOX", 2);
  auto a = running({box.account});
  list(*a, box, "inbox", "INBOX");
  const app::MessageKey odd = a->keyOf(a->messages[0]), even = a->keyOf(a->messages[1]);
  // Three toggles leave the first message starred and four leave the second unstarred. The server
  // and the local list must both end in the user's last state.
  for (int i = 0; i < 3; ++i) a->toggleStarByID(odd);   // star, unstar, star
  for (int i = 0; i < 4; ++i) a->toggleStarByID(even);  // ... and unstar again
  settle();
  const auto server = box.flags("INBOX");
  EXPECT_TRUE(server.at(odd.UID).flagged);
  EXPECT_FALSE(server.at(even.UID).flagged);
  EXPECT_TRUE(a->messages[0].Starred);
  EXPECT_FALSE(a->messages[1].Starred);
  EXPECT_EQ(a->err, "");
}

// Two folders of one account and the inbox of another, ticked together in one list.
TEST_P(AppReadIntegrationTest, BulkFlagsReachEveryFolderOfEveryAccount) {
  Mailbox one("bulk-one", GetParam()), two("bulk-two", GetParam());
  one.append("INBOX", 3);
  one.append("Archive", 2);
  two.append("INBOX", 2);
  auto a = running({one.account, two.account});
  a->folder = "unified";
  list(*a, one, "inbox", "INBOX");
  list(*a, one, "archive", "Archive");
  list(*a, two, "inbox", "INBOX");
  for (const app::Message& m : a->messages) a->selectedIDs.insert(a->keyOf(m));
  // The first listed message comes from one's INBOX, so only that UID there is expected unseen
  // while still starred.
  a->selectedIDs.erase(a->keyOf(a->messages[0]));  // one left out
  a->bulkSeen(true);
  // Every message is ticked again, including the one left out, so the star reaches all of them.
  for (const app::Message& m : a->messages) a->selectedIDs.insert(a->keyOf(m));
  a->bulkStar(true);
  settle();
  EXPECT_EQ(a->err, "");
  const std::uint32_t leftOut = a->messages[0].UID;
  for (const auto& [uid, flags] : one.flags("INBOX")) EXPECT_EQ(flags, (Flags{uid != leftOut, true})) << uid;
  for (const auto& [uid, flags] : one.flags("Archive")) EXPECT_EQ(flags, (Flags{true, true})) << uid;
  for (const auto& [uid, flags] : two.flags("INBOX")) EXPECT_EQ(flags, (Flags{true, true})) << uid;
}

TEST_P(AppReadIntegrationTest, UnstarringInTheStarredViewChangesThatMessageOnTheServer) {
  Mailbox box("starred", GetParam());
  // All three messages start flagged on the server.
  box.append("INBOX", 3, {"\\Flagged"});
  auto a = running({box.account});
  a->folder = "starred";
  list(*a, box, "inbox", "INBOX");
  a->selectRow(0);
  const std::uint32_t unstarred = a->messages[0].UID;
  a->toggleStarByID(a->keyOf(a->messages[0]));
  // In the starred view, unstarring takes the row out at once, before any server work settles. The
  // next message then moves to index 0.
  ASSERT_EQ(a->messages.size(), 2u);
  a->toggleStarByID(a->keyOf(a->messages[0]));  // the one that moved into its place
  settle();
  ASSERT_EQ(a->messages.size(), 1u);
  int stillStarred = 0;
  for (const auto& [uid, flags] : box.flags("INBOX")) {
    if (uid == unstarred) {
      EXPECT_FALSE(flags.flagged);
    }
    stillStarred += flags.flagged ? 1 : 0;
  }
  // Two were unstarred, so one of the three stays flagged on the server.
  EXPECT_EQ(stillStarred, 1);
}

TEST_P(AppReadIntegrationTest, AStarTheServerRefusesGoesBackInTheList) {
  Mailbox box("refused", GetParam());
  box.append("INBOX", 1);
  auto a = running({box.account});
  list(*a, box, "inbox", "INBOX");
  // The star shows immediately. When the select fails after settle, it is reverted and the error
  // begins with the connection-failure prefix.
  a->messages[0].Folder = "No Such Folder";  // the server refuses to select it
  a->toggleStarByID(a->keyOf(a->messages[0]));
  EXPECT_TRUE(a->messages[0].Starred);
  settle();
  EXPECT_FALSE(a->messages[0].Starred);
  EXPECT_EQ(a->err.rfind("连接失败：", 0), 0u) << a->err;
  EXPECT_FALSE(box.flags("INBOX").begin()->second.flagged);
}

TEST_P(AppReadIntegrationTest, RemovingAnAccountClosesItsSharedConnections) {
  Mailbox box("removed", GetParam());
  box.append("INBOX", 1);
  auto a = running({box.account});
  list(*a, box, "inbox", "INBOX");
  a->setSeenByID(a->messages[0], true);
  settle();
  // One flag write leaves one idle pooled connection. Removing the account closes it at once,
  // which is checked before any further work runs.
  ASSERT_EQ(a->connectionPool()->idleCount(box.account.ID), 1u);
  a->removeAccount(box.account.ID);
  EXPECT_EQ(a->connectionPool()->openCount(box.account.ID), 0u);
  settle();
}

INSTANTIATE_TEST_SUITE_P(Profiles, AppReadIntegrationTest, ::testing::Values(Profile::Full, Profile::Basic),
                         action_env::profileName);

}  // namespace
