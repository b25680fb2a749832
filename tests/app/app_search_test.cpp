// Cache search on the real store: one Search per typing burst after the settle wait on the main loop,
// stale texts cancelled or dropped, hits of every account with their own folder, and a search typed
// before the cache opened.
#include <gtest/gtest.h>

#include "app/app.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

mail::MessageSummary summary(std::uint32_t uid, std::string messageID, std::string subject, std::int64_t minute) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = std::move(messageID);
  s.Subject = std::move(subject);
  s.From = {"Sender", "sender@example.com"};
  s.Preview = "preview of " + s.Subject;
  s.Date = base::Time::fromUnix(1'765'000'000 + minute * 60);
  return s;
}

std::vector<std::string> subjects(const std::vector<app::Message>& list) {
  std::vector<std::string> out;
  for (const app::Message& m : list) out.push_back(m.Subject);
  return out;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::Open(base::Context(), dir.sub("cache"));
    ASSERT_TRUE(opened.has_value());
    db = std::move(*opened);
    ASSERT_FALSE(db->SaveSummaries(ctx, "a1", "inbox",
                                   {summary(1, "inv-1@x", "Invoice March", 1), summary(2, "lunch@x", "Lunch plans", 2),
                                    summary(3, "inv-2@x", "Invoice April", 3)}));
    ASSERT_FALSE(db->SaveSummaries(ctx, "a2", "junk", {summary(7, "inv-3@y", "Invoice from a stranger", 4)}));
    a = app::newApp(shell, false);
    a->setup.reset();
    a->accounts = {app::Account{.ID = "a1"}, app::Account{.ID = "a2"}};
    a->activeAccount = "a1";
    a->threadView = false;
    a->store = db;
  }
  // What the list does on every redraw after a keystroke.
  void type(const std::string& text) { a->setSearch(text); }
  // Lets the settle wait pass and runs the searches it started.
  int settle() {
    shell.advance(a->limits.searchSettle);
    shell.drain();
    const int ran = shell.runWorkers();
    shell.drain();
    return ran;
  }

  storetest::ScratchDir dir;
  base::Context ctx;
  std::shared_ptr<store::Store> db;
  FakeShell shell;
  std::unique_ptr<app::App> a;
};

TEST_F(SearchTest, QuickTypingRunsOneSearchForTheFinalText) {
  for (const char* text : {"l", "lu", "lun", "lunc", "invoice"}) {
    type(text);
    EXPECT_TRUE(a->searching);
    shell.advance(100ms);
    shell.drain();
    // The wait is a timer on the main loop: no worker sleeps through it.
    EXPECT_EQ(shell.pendingWorkers(), 0u) << text;
  }
  shell.advance(59ms);
  shell.drain();
  EXPECT_EQ(shell.pendingWorkers(), 0u);
  EXPECT_EQ(settle(), 1);
  EXPECT_FALSE(a->searching);
  EXPECT_EQ(a->searchScope, "invoice");
  EXPECT_EQ(a->visibleMessages().size(), 3u);
  EXPECT_EQ(settle(), 0);  // nothing else is queued behind it
}

TEST_F(SearchTest, HitsOfEveryAccountKeepTheirFolderInTheStoresOrder) {
  type("  invoice ");
  ASSERT_EQ(settle(), 1);
  const auto want = db->Search(ctx, "", "invoice", 120);
  ASSERT_TRUE(want.has_value());
  ASSERT_EQ(a->searchHits.size(), want->size());
  for (std::size_t i = 0; i < want->size(); ++i) {
    EXPECT_EQ(a->searchHits[i].Subject, (*want)[i].Subject);
    EXPECT_EQ(a->searchHits[i].AccountID, (*want)[i].AccountID);
    EXPECT_EQ(a->searchHits[i].Folder, (*want)[i].Folder);
  }
  const auto stranger = std::find_if(a->searchHits.begin(), a->searchHits.end(),
                                     [](const app::Message& m) { return m.AccountID == "a2"; });
  ASSERT_NE(stranger, a->searchHits.end());
  EXPECT_EQ(stranger->Folder, "junk");
  EXPECT_EQ(stranger->ID, "inv-3@y");
  // The hits replace the folder's messages and are filtered like them.
  a->messages = {};
  EXPECT_EQ(a->visibleMessages().size(), 3u);
  a->searchHits[0].Starred = true;
  a->setFilter(2);
  EXPECT_EQ(a->visibleMessages().size(), 1u);
}

TEST_F(SearchTest, ANewerTextCancelsTheSearchOfTheOlderOne) {
  type("lunch");
  shell.advance(a->limits.searchSettle);
  shell.drain();
  ASSERT_EQ(shell.pendingWorkers(), 1u);
  type("invoice");
  // The older Search was cancelled before it ran: it posts nothing.
  ASSERT_TRUE(shell.runNextWorker());
  EXPECT_EQ(shell.pending(), 0u);
  EXPECT_TRUE(a->searching);
  EXPECT_TRUE(a->searchHits.empty());
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(subjects(a->searchHits).size(), 3u);
}

TEST_F(SearchTest, AResultForAnOlderTextIsDropped) {
  type("lunch");
  shell.advance(a->limits.searchSettle);
  shell.drain();
  ASSERT_TRUE(shell.runNextWorker());  // finished and posted before the user typed on
  type("invoice");
  shell.drain();
  EXPECT_TRUE(a->searchHits.empty());
  EXPECT_TRUE(a->searching);
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(a->searchHits.size(), 3u);
}

TEST_F(SearchTest, ATextTypedBeforeTheCacheOpenedRunsOnceItOpens) {
  a->store.reset();
  type("lunch");
  EXPECT_FALSE(a->searching);
  EXPECT_EQ(settle(), 0);
  a->store = db;
  a->ensureSearch();  // a redraw alone does not start it: the text has not changed
  EXPECT_EQ(settle(), 0);
  a->onCacheOpened();
  EXPECT_TRUE(a->searching);
  EXPECT_EQ(settle(), 1);
  EXPECT_EQ(subjects(a->visibleMessages()), (std::vector<std::string>{"Lunch plans"}));
  // With nothing typed, opening the cache searches nothing.
  type("");
  a->onCacheOpened();
  EXPECT_EQ(settle(), 0);
}

TEST_F(SearchTest, AFailedSearchShowsNoHits) {
  type("lunch");
  ASSERT_FALSE(db->Close());
  EXPECT_EQ(settle(), 1);
  EXPECT_FALSE(a->searching);
  EXPECT_TRUE(a->visibleMessages().empty());
}

TEST_F(SearchTest, NoCacheSearchForBlankTextOrTheDemoAccount) {
  type("   ");
  EXPECT_FALSE(a->searching);
  EXPECT_EQ(settle(), 0);
  a->activeAccount = "demo";
  type("lunch");
  EXPECT_FALSE(a->searching);
  EXPECT_EQ(settle(), 0);
}

// The cursor stays on its hit when a longer text brings other hits.
TEST_F(SearchTest, CursorFollowsItsHitAcrossSearches) {
  type("invoice");
  settle();
  const auto april = std::find_if(a->searchHits.begin(), a->searchHits.end(),
                                  [](const app::Message& m) { return m.Subject == "Invoice April"; });
  ASSERT_NE(april, a->searchHits.end());
  a->selectRow(static_cast<int>(april - a->searchHits.begin()));
  type("invoice a");
  settle();
  ASSERT_EQ(a->selectedMessage()->Subject, "Invoice April");
  EXPECT_EQ(a->searchHits[static_cast<std::size_t>(a->selected)].Subject, "Invoice April");
}

}  // namespace
