// The displayed list: filters, local text match, demo folders, conversation rows, and the cursor kept on
// its message when lists are replaced, filtered or grouped.
#include <gtest/gtest.h>

#include "app/app.h"
#include "support/fake_shell.h"

namespace {

using app::Message;
using testing_support::FakeShell;

Message msg(std::string id, std::int64_t minute, std::string subject = "s", std::string account = "a1",
            std::string folder = "inbox") {
  Message m;
  m.ID = std::move(id);
  m.AccountID = std::move(account);
  m.Folder = std::move(folder);
  m.UID = static_cast<std::uint32_t>(100 + minute);
  m.FromName = "Sender";
  m.FromEmail = "sender@example.com";
  m.Subject = std::move(subject);
  m.Date = base::Time::fromUnix(1'765'000'000 + minute * 60, 8 * 3600);
  return m;
}

std::vector<std::string> ids(const std::vector<Message>& list) {
  std::vector<std::string> out;
  for (const Message& m : list) out.push_back(m.ID);
  return out;
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = app::newApp(shell, false);
    a->setup.reset();
    a->accounts = {app::Account{.ID = "a1", .Email = "me@example.com"}};
    a->activeAccount = "a1";
    a->threadView = false;
  }
  // Ten messages, newest first: m0 … m9, each its own conversation.
  void loadTen() {
    std::vector<Message> list;
    for (int i = 0; i < 10; ++i) list.push_back(msg("m" + std::to_string(i), 100 - i, "subject " + std::to_string(i)));
    a->replaceMessages(std::move(list), true);
  }
  Message* find(const std::string& id) {
    for (Message& m : a->messages) {
      if (m.ID == id) return &m;
    }
    return nullptr;
  }
  std::string selectedID() const {
    const auto m = a->selectedMessage();
    return m ? m->ID : "";
  }

  FakeShell shell;
  std::unique_ptr<app::App> a;
};

TEST_F(ListTest, Filters) {
  loadTen();
  for (const char* id : {"m1", "m4", "m8"}) find(id)->Unread = true;
  for (const char* id : {"m2", "m4"}) find(id)->Starred = true;
  for (const char* id : {"m0", "m5", "m6", "m9"}) find(id)->HasFiles = true;
  const std::vector<std::pair<int, std::vector<std::string>>> cases = {
      {0, {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}},
      {1, {"m1", "m4", "m8"}},
      {2, {"m2", "m4"}},
      {3, {"m0", "m5", "m6", "m9"}},
      {9, {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"}},
  };
  for (const auto& [filter, want] : cases) {
    a->setFilter(filter);
    EXPECT_EQ(ids(a->visibleMessages()), want) << "filter " << filter;
    EXPECT_EQ(a->selected, 0);
    EXPECT_EQ(selectedID(), want.front());
  }
}

TEST_F(ListTest, LocalTextMatch) {
  Message m = msg("x", 1, "Quarterly REPORT");
  m.FromName = "Zoë Ångström";
  m.FromEmail = "zoe@example.org";
  m.Preview = "Numbers inside";
  m.Body = std::string(5000, '.') + "the 香山 picnic is on Saturday, Σοφία";
  Message other = msg("y", 0, "Lunch");
  a->replaceMessages({m, other}, true);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  quarterly report ", true}, {"ZOË ÅNGSTRÖM", true},   {"zoe@EXAMPLE", true},
      {"numbers", true},            {"香山", true},            {"SATURDAY, ΣΟΦΊΑ", true},
      {"ångström zoe@", true},      {"inside ....", true},    {"report zoë", false},
      {"picnics", false},           {"sender@example.com", false},
  };
  for (const auto& [query, found] : cases) {
    a->setSearch(query);
    const std::vector<std::string> got = ids(a->visibleMessages());
    EXPECT_EQ(std::count(got.begin(), got.end(), "x") == 1, found) << query;
  }
  a->setSearch("sender@example.com");
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"y"}));  // x has its own address
  a->setSearch("   ");
  EXPECT_EQ(a->visibleMessages().size(), 2u);
}

TEST_F(ListTest, DemoFoldersAndSearchInBodies) {
  a = app::newApp(shell, true);
  a->threadView = false;
  a->setSearch("DASHBOARDS are green");  // only in the body of one demo message
  ASSERT_EQ(a->visibleMessages().size(), 1u);
  EXPECT_EQ(a->visibleMessages()[0].ID, "m5");
  a->setSearch("野餐");
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"m3"}));
  EXPECT_EQ(shell.pendingWorkers(), 0u);  // no cache involved
  a->setSearch("");
  a->folder = "sent";
  EXPECT_TRUE(a->visibleMessages().empty());
  a->folder = "drafts";
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"draft:demo-plan"}));
  a->folder = "starred";
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"m1", "m5"}));
  a->folder = "inbox";
  EXPECT_EQ(a->visibleMessages().size(), 8u);
}

TEST_F(ListTest, ConversationRowsAndThreadMessages) {
  a->threadView = true;
  std::vector<Message> list;
  for (int i = 0; i < 5; ++i) {
    Message m = msg("t" + std::to_string(i), 50 + i, "Re: Weekly");
    m.Unread = i == 1 || i == 3;
    list.push_back(m);
  }
  list.push_back(msg("lone", 60, "Other"));
  a->replaceMessages(list, true);
  const std::vector<Message> rows = a->displayedMessages();
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"lone", "t4"}));
  EXPECT_EQ(rows[1].ThreadCount, 5);
  EXPECT_EQ(rows[1].ThreadUnread, 2);
  EXPECT_EQ(rows[0].ThreadCount, 1);
  EXPECT_EQ(a->visibleMessages()[0].ThreadCount, 0);  // only conversation rows carry counts

  EXPECT_EQ(ids(a->threadMessagesFor(&list[2])), (std::vector<std::string>{"t4", "t3", "t2", "t1", "t0"}));
  EXPECT_TRUE(a->threadMessagesFor(nullptr).empty());
  const Message stranger = msg("stranger", 1);
  EXPECT_EQ(ids(a->threadMessagesFor(&stranger)), (std::vector<std::string>{"stranger"}));
}

TEST_F(ListTest, MoveSelectionClampsAndEmptyListDoesNothing) {
  a->moveSelection(1);
  EXPECT_EQ(a->selected, -1);
  EXPECT_EQ(a->list.scrollTo, -1);
  loadTen();
  a->selectRow(8);
  a->moveSelection(1);
  EXPECT_EQ(a->selected, 9);
  a->moveSelection(1);
  EXPECT_EQ(a->selected, 9);
  EXPECT_EQ(a->list.scrollTo, 9);
  EXPECT_EQ(selectedID(), "m9");
  a->moveSelection(-20);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(selectedID(), "m0");
}

// New mail on top must not move the reading pane to another message (which would then be marked read).
TEST_F(ListTest, CursorFollowsItsMessageWhenTheListIsReplaced) {
  loadTen();
  a->selectRow(3);
  std::vector<Message> fresh = a->messages;
  fresh.insert(fresh.begin(), {msg("new1", 200), msg("new2", 199)});
  a->replaceMessages(fresh, false);
  EXPECT_EQ(a->selected, 5);
  EXPECT_EQ(selectedID(), "m3");
  a->moveSelection(1);
  EXPECT_EQ(selectedID(), "m4");

  // Only when its message is gone does the cursor clamp, onto what is at its row now.
  std::vector<Message> without;
  for (const Message& m : a->messages) {
    if (m.ID != "m4") without.push_back(m);
  }
  a->replaceMessages(without, false);
  EXPECT_EQ(a->selected, 6);
  EXPECT_EQ(selectedID(), "m5");
  a->replaceMessages({msg("only", 1)}, false);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(selectedID(), "only");

  // A new folder starts at the top.
  a->replaceMessages({msg("f1", 2), msg("f2", 1)}, true);
  a->selectRow(1);
  a->replaceMessages({msg("f1", 2), msg("f2", 1)}, true);
  EXPECT_EQ(a->selected, 0);
}

// Two copies of one message (same Message-ID in the inbox and in Sent) are two rows; the cursor stays on
// the copy it was on.
TEST_F(ListTest, CursorTellsCopiesWithOneIDApart) {
  a->folder = "unified";
  Message inbox = msg("same@x", 10, "Hello", "a1", "inbox");
  Message sent = msg("same@x", 10, "Hello", "a1", "sent");
  sent.UID = inbox.UID;
  a->replaceMessages({inbox, sent, msg("z", 1)}, true);
  a->selectRow(1);
  EXPECT_EQ(a->cursor->Folder, "sent");
  a->replaceMessages({msg("z", 1), msg("y", 20), inbox, sent}, false);
  EXPECT_EQ(a->selected, 3);
  EXPECT_EQ(a->selectedMessage()->Folder, "sent");
  // A row without folder belongs to the selected folder, the unified inbox meaning "inbox".
  Message fresh = msg("f", 30, "s", "a1", "");
  EXPECT_EQ(a->keyOf(fresh), (app::MessageKey{"a1", "inbox", fresh.UID, ""}));
}

// In conversation view the cursor row is the conversation holding the message, whichever member it is.
TEST_F(ListTest, CursorFollowsItsConversation) {
  a->threadView = true;
  a->replaceMessages({msg("b", 30, "Beta"), msg("a2", 20, "Re: Alpha"), msg("a1", 10, "Alpha")}, true);
  a->selectRow(1);
  ASSERT_EQ(selectedID(), "a2");
  // A newer message joins the conversation and another conversation gets newer still.
  a->replaceMessages({msg("c", 50, "Gamma"), msg("a3", 40, "Re: Alpha"), msg("b", 30, "Beta"), msg("a2", 20, "Re: Alpha"),
                      msg("a1", 10, "Alpha")},
                     false);
  EXPECT_EQ(a->selected, 1);
  EXPECT_EQ(selectedID(), "a3");
  EXPECT_EQ(a->selectedMessage()->ThreadCount, 3);
}

// Showing a message under "未读" makes it read; it stays listed (and under the cursor) until the cursor
// moves, instead of vanishing and handing the cursor to the next unread message.
TEST_F(ListTest, MessageBeingReadStaysUnderTheUnreadFilter) {
  loadTen();
  for (const char* id : {"m1", "m4", "m8"}) find(id)->Unread = true;
  a->setFilter(1);
  ASSERT_EQ(selectedID(), "m1");
  find("m1")->Unread = false;  // what the reading pane does when it shows the message
  a->followCursor();
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"m1", "m4", "m8"}));
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(selectedID(), "m1");

  // New mail keeps it too: the cursor stays on the message being read.
  std::vector<Message> fresh = a->messages;
  Message news = msg("new", 500);
  news.Unread = true;
  fresh.insert(fresh.begin(), news);
  a->replaceMessages(fresh, false);
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"new", "m1", "m4", "m8"}));
  EXPECT_EQ(selectedID(), "m1");

  // Moving on lets it go.
  a->moveSelection(1);
  EXPECT_EQ(selectedID(), "m4");
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"new", "m4", "m8"}));
  a->followCursor();
  EXPECT_EQ(a->selected, 1);

  // So does a change of filter, which starts on the first row.
  find("m4")->Unread = false;
  a->setFilter(0);
  a->setFilter(1);
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"new", "m8"}));
  EXPECT_EQ(selectedID(), "new");
  // Setting the filter field directly (not through the control) keeps no read message either.
  a->filter = 0;
  a->selectRow(2);
  a->filter = 1;
  EXPECT_EQ(ids(a->visibleMessages()), (std::vector<std::string>{"new", "m8"}));
}

}  // namespace
