// Read state and stars on the deterministic shell with a real store: the read cursor, marking read and
// unread, stars and their refusal, the ticked messages and bulk flags, keys, drafts and the demo account.
// The accounts point at a closed port, so every server step fails at once with a refused connection.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/message_model.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;

// Builds an account whose IMAP settings point at port 1 on the loopback address, so every
// connection attempt is refused at once; the third setting is passed as "none" as it stands.
app::Account unreachable(const std::string& id) {
  app::Account a;
  a.ID = id;
  a.Email = id + "@example.com";
  a.IMAP = {"127.0.0.1", 1, "none"};
  return a;
}

// The date is offset by the UID in seconds, so a higher UID is always a later date; for example,
// UID 3 gives 1'600'000'003. With the defaults, the message is unread and unstarred.
mail::MessageSummary summary(std::uint32_t uid, std::string messageID, bool seen = false, bool flagged = false) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = std::move(messageID);
  s.Subject = "subject " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + uid);
  s.Seen = seen;
  s.Flagged = flagged;
  return s;
}

// The defaulted == lets EXPECT_EQ compare a cached row with an expected pair directly. Flags{}
// means unread and unstarred.
struct Flags {
  bool seen = false, flagged = false;
  bool operator==(const Flags&) const = default;
};

// Two password accounts "a" (active) and "b", an open cache, a main window, no conversation view.
class AppReadTest : public ::testing::Test {
 protected:
  // Both accounts get a secret, so every change is also sent to the server, where it fails. The
  // demo test later passes true to newApp instead of false.
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app_->accounts = {unreachable("a"), unreachable("b")};
    app_->activeAccount = "a";
    app_->secrets = {{"a", "pw"}, {"b", "pw"}};
    app_->threadView = false;
    // A fatal ASSERT in SetUp stops gtest from running the test body, so no test runs without an
    // open store.
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  }

  // Caches the summaries and puts their messages at the end of the list.
  void list(const std::string& account, const std::string& folder, const std::vector<mail::MessageSummary>& rows) {
    // cacheSummaries returns a falsy value on success. The rows go into the cache before the list
    // so that later cached() lookups can find them.
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), account, folder, rows));
    for (app::Message& m : app::messagesFromSummaries(account, folder, rows)) app_->messages.push_back(std::move(m));
  }

  // Reads every row of the folder and picks the one with the UID. If the store read fails, the
  // EXPECT reports it and the loop scans an empty vector. Then ADD_FAILURE fires and the default
  // Flags are returned, so the caller's comparison fails as well.
  Flags cached(const std::string& account, const std::string& folder, std::uint32_t uid) {
    auto rows = app_->store->Messages(ctx_, account, folder, 0);
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& row : rows ? *rows : std::vector<store::CachedMessage>{}) {
      if (row.UID == uid) return {row.Seen, row.Flagged};
    }
    ADD_FAILURE() << "no cached row " << account << "/" << folder << "/" << uid;
    return {};
  }

  app::Message& at(std::size_t i) { return app_->messages.at(i); }
  // Returns -1 when no folder has that ID. No test expects -1, so a missing folder always shows up
  // as a failed comparison.
  int unreadCounter(const std::string& folder) {
    for (const app::Folder& f : app_->folders) {
      if (f.ID == folder) return f.Unread;
    }
    return -1;
  }
  // Sets every folder with that ID and does nothing if none matches.
  void setUnreadCounter(const std::string& folder, int value) {
    for (app::Folder& f : app_->folders) {
      if (f.ID == folder) f.Unread = value;
    }
  }
  // Runs every worker step, then every step they posted.
  void settle() {
    // Workers must run before drain, so that the results they post are already queued when drain
    // delivers them.
    shell_.runWorkers();
    shell_.drain();
  }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

TEST_F(AppReadTest, ShowingMarksReadOncePerShowingAndNotAfterMarkingUnread) {
  list("a", "inbox", {summary(1, "m1@x"), summary(2, "m2@x")});
  setUnreadCounter("inbox", 5);

  // The first showing marks the message read and lowers the counter from 5 to 4 right away, before
  // any worker runs. Only the worker writes the cache.
  app_->markShown(at(0));
  EXPECT_FALSE(at(0).Unread);
  EXPECT_EQ(unreadCounter("inbox"), 4);
  EXPECT_GT(shell_.pendingWorkers(), 0u);
  settle();
  // The cache holds the read state even though the server refused it. The refusal changes neither
  // the list nor the cache.
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, false}));
  EXPECT_EQ(app_->err, "") << "the automatic marking ignores server failures";

  app_->markShown(at(0));  // the next draw of the same showing
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_EQ(unreadCounter("inbox"), 4);

  // Marking unread by hand raises the counter back from 4 to 5.
  app_->setSeenByID(at(0), false);
  EXPECT_TRUE(at(0).Unread);
  EXPECT_EQ(app_->status, "已标记为未读");
  EXPECT_EQ(unreadCounter("inbox"), 5);
  settle();
  EXPECT_FALSE(app_->err.empty()) << "a refused manual change is reported";
  app_->err.clear();
  app_->markShown(at(0));
  EXPECT_TRUE(at(0).Unread) << "it stays unread while it stays shown";
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{false, false}));

  // The counter goes from 5 to 4 for message 1, then to 3 for message 0 when it is shown again.
  app_->markShown(at(1));
  app_->markShown(at(0));
  EXPECT_FALSE(at(1).Unread);
  EXPECT_FALSE(at(0).Unread) << "coming back is a new showing";
  EXPECT_EQ(unreadCounter("inbox"), 3);
  settle();
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, false}));
}

// The message is already seen, so no worker is queued and the counter stays at 2.
TEST_F(AppReadTest, ShowingAReadMessageSendsNothing) {
  list("a", "inbox", {summary(1, "m1@x", true)});
  setUnreadCounter("inbox", 2);
  app_->markShown(at(0));
  EXPECT_EQ(shell_.pendingWorkers(), 0u);
  EXPECT_EQ(unreadCounter("inbox"), 2);
}

// Copies of one Message-ID in two folders and two accounts are different messages.
TEST_F(AppReadTest, CopiesSharingAnIDKeepTheirOwnReadStateAndStar) {
  // The same UID and Message-ID appear in three places. The unified folder lists all three, and
  // at(0) is the copy in a/inbox.
  list("a", "inbox", {summary(7, "same@x")});
  list("a", "sent", {summary(7, "same@x")});
  list("b", "inbox", {summary(7, "same@x")});
  app_->folder = "unified";
  struct Case {
    const char* name;
    std::function<void()> act;
    Flags want;
  };
  const Case cases[] = {
      {"show", [&] { app_->markShown(at(0)); }, {true, false}},
      {"mark unread", [&] { app_->setSeenByID(at(0), false); }, {false, false}},
      {"star", [&] { app_->toggleStarByID(app_->keyOf(at(0))); }, {false, true}},
  };
  // The cases act on the same message one after another, so each one starts from the state the
  // previous case left. The star case expects the message to still be unread from the unread case.
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ((Flags{!at(0).Unread, at(0).Starred}), c.want) << c.name;
    settle();  // the refused star goes back in the list, not in the cache
    EXPECT_EQ(cached("a", "inbox", 7), c.want) << c.name;
    for (std::size_t i : {1u, 2u}) {
      EXPECT_TRUE(at(i).Unread) << c.name << " changed copy " << i;
      EXPECT_FALSE(at(i).Starred) << c.name << " changed copy " << i;
    }
    EXPECT_EQ(cached("a", "sent", 7), (Flags{})) << c.name;
    EXPECT_EQ(cached("b", "inbox", 7), (Flags{})) << c.name;
  }
}

TEST_F(AppReadTest, FolderCountersFollowTheChangeAndNeverDropBelowZero) {
  struct Case {
    const char* name;
    bool unread;
    int counter;
    std::function<void(app::App&, const app::Message&)> act;
    int want;
  };
  const Case cases[] = {
      {"show unread at zero", true, 0, [](app::App& a, const app::Message& m) { a.markShown(m); }, 0},
      {"read an unread one", true, 3, [](app::App& a, const app::Message& m) { a.setSeenByID(m, true); }, 2},
      {"read a read one", false, 3, [](app::App& a, const app::Message& m) { a.setSeenByID(m, true); }, 3},
      {"unread a read one", false, 3, [](app::App& a, const app::Message& m) { a.setSeenByID(m, false); }, 4},
      {"unread an unread one", true, 3, [](app::App& a, const app::Message& m) { a.setSeenByID(m, false); }, 3},
      {"read at zero", true, 0, [](app::App& a, const app::Message& m) { a.setSeenByID(m, true); }, 0},
  };
  // Resetting messages and readCursor stops an earlier showing from suppressing the next
  // markShown. The seen flag is the inverse of unread.
  for (const Case& c : cases) {
    app_->messages.clear();
    app_->readCursor.reset();
    list("a", "inbox", {summary(1, "m1@x", !c.unread)});
    setUnreadCounter("inbox", c.counter);
    c.act(*app_, at(0));
    EXPECT_EQ(unreadCounter("inbox"), c.want) << c.name;
    // Settling inside the loop keeps one case's queued workers from running during the next case.
    settle();
  }
}

// The unified inbox shows other accounts' messages; the sidebar's counters are the active account's.
TEST_F(AppReadTest, AnotherAccountsMessageLeavesTheActiveAccountsCounterAlone) {
  // Only account b has the message. The active account a keeps its inbox counter at 4, while b's
  // cache row is still updated.
  list("b", "inbox", {summary(1, "m1@x")});
  app_->folder = "unified";
  setUnreadCounter("inbox", 4);
  app_->markShown(at(0));
  EXPECT_FALSE(at(0).Unread);
  EXPECT_EQ(unreadCounter("inbox"), 4);
  settle();
  EXPECT_EQ(cached("b", "inbox", 1), (Flags{true, false}));
}

// A message whose ID starts with "draft:" goes through every action unchanged. The status staying
// at "before" shows that no action reported anything.
TEST_F(AppReadTest, LocalDraftsAndTheDemoAccountNeverReachCacheOrServer) {
  app::Message draft;
  draft.ID = "draft:d-1";
  draft.AccountID = "a";
  draft.Folder = "drafts";
  draft.Unread = true;
  app_->messages = {draft};
  app_->selectedIDs = {app_->keyOf(draft)};
  app_->status = "before";
  app_->markShown(draft);
  app_->setSeenByID(draft, true);
  app_->toggleStarByID(app_->keyOf(draft));
  app_->bulkSeen(true);
  app_->bulkStar(true);
  EXPECT_EQ(app_->messages, std::vector<app::Message>{draft}) << "drafts have no read state or star to change";
  EXPECT_EQ(app_->status, "before");
  EXPECT_EQ(shell_.pendingWorkers(), 0u);

  // The demo app brings its own messages and does not use this fixture's accounts or store.
  // Starring it and bulk-marking it unread change only the message in memory.
  auto demo = app::newApp(shell_, true);
  demo->threadView = false;
  ASSERT_FALSE(demo->messages.empty());
  app::Message& first = demo->messages.front();
  first.Unread = false;
  const bool starred = first.Starred;
  demo->toggleStarByID(demo->keyOf(first));
  demo->selectedIDs = {demo->keyOf(first)};
  demo->bulkSeen(false);
  EXPECT_TRUE(first.Unread);
  EXPECT_EQ(first.Starred, !starred);
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "the demo account changes memory only";
}

// All three messages are read and starred. Unstarring the selected row 0 removes it from the
// starred view, and the cursor stays at index 0, which now holds UID 2.
TEST_F(AppReadTest, UnstarringInTheStarredViewDropsThatMessageOnly) {
  list("a", "inbox", {summary(1, "m1@x", true, true), summary(2, "m2@x", true, true), summary(3, "m3@x", true, true)});
  app_->folder = "starred";
  app_->selectRow(0);
  app_->toggleStarByID(app_->keyOf(at(0)));
  EXPECT_EQ(app_->status, "已取消星标");
  ASSERT_EQ(app_->messages.size(), 2u);
  EXPECT_EQ(at(0).UID, 2u);
  EXPECT_EQ(app_->selected, 0);
  // Running the workers without draining shows the cache write before the refusal is delivered.
  shell_.runWorkers();
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, false}));
  EXPECT_EQ(cached("a", "inbox", 2), (Flags{true, true})) << "the message that moved up is not touched";
  shell_.drain();
  EXPECT_EQ(app_->messages.size(), 2u) << "a refused unstar does not bring the message back";
  EXPECT_FALSE(app_->err.empty());
}

TEST_F(AppReadTest, ARefusedStarIsTakenBackInTheListsButKeptInTheCache) {
  list("a", "inbox", {summary(1, "m1@x")});
  app_->toggleStarByID(app_->keyOf(at(0)));
  EXPECT_TRUE(at(0).Starred);
  EXPECT_EQ(app_->status, "已加星标");
  settle();
  EXPECT_FALSE(at(0).Starred);
  // rfind at position 0 checks that the error text starts with the connection-failure prefix.
  EXPECT_EQ(app_->err.rfind("连接失败：", 0), 0u) << app_->err;
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{false, true}));
}

// Star then unstar, both refused: the server never changed, so neither may the lists. Taking each refusal
// back in turn would end starred.
TEST_F(AppReadTest, RapidTogglesAllRefusedEndAsTheServerHasIt) {
  // After two toggles the list shows the message unstarred, and after three it shows it starred.
  // Once every refusal has been delivered, the message is always unstarred and no star change is
  // left pending.
  for (int toggles : {2, 3}) {
    app_->messages.clear();
    list("a", "inbox", {summary(1, "m1@x")});
    for (int i = 0; i < toggles; ++i) app_->toggleStarByID(app_->keyOf(at(0)));
    EXPECT_EQ(at(0).Starred, toggles % 2 == 1);
    settle();
    EXPECT_FALSE(at(0).Starred) << toggles << " toggles";
    EXPECT_TRUE(app_->starChanges.empty());
  }
}

// Without a secret for a, nothing is sent to the server. No refusal comes back, so the star stays
// in the list and no error is set.
TEST_F(AppReadTest, AccountsWithoutASecretChangeLocallyAndInTheCacheOnly) {
  app_->secrets.erase("a");
  list("a", "inbox", {summary(1, "m1@x")});
  app_->setSeenByID(at(0), true);
  app_->toggleStarByID(app_->keyOf(at(0)));
  settle();
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, true}));
  EXPECT_TRUE(at(0).Starred);
  EXPECT_EQ(app_->err, "");
}

// With nothing ticked, selectedMessages is empty. The ticks are given in the order 1, 3, 2, but
// the result follows the list order 3, 1, and the read message hidden by the filter is left out.
TEST_F(AppReadTest, TickedMessagesComeInDisplayedOrderAndOnlyWhenDisplayed) {
  list("a", "inbox", {summary(3, "m3@x"), summary(2, "m2@x", true), summary(1, "m1@x")});
  EXPECT_TRUE(app_->selectedMessages().empty());
  app_->selectedIDs = {app_->keyOf(at(2)), app_->keyOf(at(0)), app_->keyOf(at(1))};
  app_->filter = 1;  // unread only: the read one is filtered out
  std::vector<std::uint32_t> uids;
  for (const app::Message& m : app_->selectedMessages()) uids.push_back(m.UID);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 1}));

  setUnreadCounter("inbox", 2);
  // Only the two displayed unread messages count, so the counter goes from 2 to 0. UID 2 was
  // already seen in the cache.
  app_->bulkSeen(true);
  EXPECT_EQ(app_->status, "已更新选中邮件");
  EXPECT_TRUE(app_->selectedIDs.empty());
  EXPECT_EQ(unreadCounter("inbox"), 0);
  EXPECT_FALSE(at(0).Unread);
  EXPECT_FALSE(at(2).Unread);
  settle();
  EXPECT_EQ(cached("a", "inbox", 3), (Flags{true, false}));
  EXPECT_EQ(cached("a", "inbox", 2), (Flags{true, false}));
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, false}));
  EXPECT_FALSE(app_->err.empty()) << "the refused group is reported";
}

// Here at(0) is inbox/1, at(1) is inbox/2 and at(2) is sent/1. Unstarring at(0) and at(2) leaves
// only inbox/2, whose key has an empty last field.
TEST_F(AppReadTest, BulkStarInTheStarredViewDropsTheUnstarred) {
  list("a", "inbox", {summary(1, "m1@x", true, true), summary(2, "m2@x", true, true)});
  list("a", "sent", {summary(1, "m1@x", true, true)});
  app_->folder = "starred";
  app_->selectedIDs = {app_->keyOf(at(0)), app_->keyOf(at(2))};
  app_->bulkStar(false);
  EXPECT_EQ(app_->status, "已更新星标");
  ASSERT_EQ(app_->messages.size(), 1u);
  EXPECT_EQ(app_->keyOf(at(0)), (app::MessageKey{"a", "inbox", 2, ""}));
  settle();
  EXPECT_EQ(cached("a", "inbox", 1), (Flags{true, false}));
  EXPECT_EQ(cached("a", "sent", 1), (Flags{true, false}));
  EXPECT_EQ(cached("a", "inbox", 2), (Flags{true, true}));
}

}  // namespace
