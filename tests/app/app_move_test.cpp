// Moving and undo on the deterministic shell with a real store: the UIDs a moved message has in its new
// folder (reported, unreported, gone), what never reaches the server, refused moves, the undo's deadline,
// and putting a message back. Scripted servers stand in where a real one cannot show the case (a server
// that reports no new UIDs); the rest point at a closed port, where every server step fails at once.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/connection_error.h"
#include "app/message_model.h"
#include "app/move_undo.h"
#include "mail/imap_fake_script.h"
#include "net/fake_server.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using imap_fake::expectLine;
using testing_support::FakeServer;
using testing_support::FakeShell;
using testing_support::Peer;
using UIDs = std::vector<std::uint32_t>;

app::Account accountAt(const std::string& id, int port) {
  app::Account a;
  a.ID = id;
  a.Email = "me@example.test";
  a.IMAP = {"127.0.0.1", port, "none"};
  return a;
}

mail::MessageSummary summary(std::uint32_t uid, std::string messageID, std::int64_t date = 0) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = std::move(messageID);
  s.Subject = "subject " + std::to_string(uid);
  s.Date = base::Time::fromUnix(1'600'000'000 + (date == 0 ? uid : date));
  return s;
}

// One scripted connection: after the login, each line the client must send and the server's answer.
struct Exchange {
  std::string expect, answer;
};
FakeServer::Script dialogue(std::string caps, std::vector<Exchange> steps) {
  return [caps = std::move(caps), steps = std::move(steps)](Peer& p) {
    imap_fake::greetAndLogin(p, caps);
    for (const Exchange& step : steps) {
      expectLine(p, step.expect);
      p.write(step.answer);
    }
    expectLine(p, "a" + std::to_string(steps.size() + 2) + " LOGOUT\r\n");  // nothing else was sent
    p.write("* BYE bye\r\n");
  };
}

// Account "a" (active, shows its inbox) and "b", an open cache, a main window, no conversation view.
class AppMoveTest : public ::testing::Test {
 protected:
  void SetUp() override { start(1); }
  void start(int port) {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app_->accounts = {accountAt("a", port), accountAt("b", 1)};
    app_->activeAccount = "a";
    app_->folder = "inbox";
    app_->secrets = {{"a", "pw"}, {"b", "pw"}};
    app_->threadView = false;
    auto opened = store::Store::Open(ctx_, dir_.sub("cache" + std::to_string(++starts_)));
    ASSERT_TRUE(opened) << opened.error();
    app_->store = std::move(*opened);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  }
  void cache(const std::string& account, const std::string& folder, const std::vector<mail::MessageSummary>& rows) {
    ASSERT_FALSE(app::cacheSummaries(ctx_, app_->store.get(), account, folder, rows));
  }
  // Caches the summaries and puts their messages at the end of the list.
  void list(const std::string& account, const std::string& folder, const std::vector<mail::MessageSummary>& rows) {
    cache(account, folder, rows);
    for (app::Message& m : app::messagesFromSummaries(account, folder, rows)) app_->messages.push_back(std::move(m));
  }
  // The cached rows of a folder: UID and Message-ID, newest first.
  std::vector<std::pair<std::uint32_t, std::string>> cached(const std::string& account, const std::string& folder) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    auto rows = app_->store->Messages(ctx_, account, folder, 0);
    EXPECT_TRUE(rows) << rows.error();
    for (const auto& row : rows ? *rows : std::vector<store::CachedMessage>{}) out.emplace_back(row.UID, row.MessageID);
    return out;
  }
  UIDs listedUIDs() const {
    UIDs out;
    for (const app::Message& m : app_->messages) out.push_back(m.UID);
    return out;
  }
  void settle() {
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }
  // Closes the shared connection, so that a scripted server sees the logout.
  void logout() {
    app_->dropConnections("a");
    settle();
  }

  base::Context ctx_;
  storetest::ScratchDir dir_;
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
  int starts_ = 0;
};

// The server gives the moved message a new UID. Under it the cached row moves, sparing the message the
// target already caches under the old UID; the undo moves that UID back and shows the message under the
// UID it has in the inbox again.
TEST_F(AppMoveTest, AReportedUIDCarriesTheRowAndTheUndo) {
  FakeServer server(dialogue("IMAP4rev1 MOVE UIDPLUS",
                             {{"a2 SELECT INBOX\r\n", "a2 OK [READ-WRITE] in\r\n"},
                              {"a3 UID MOVE 5 Archive\r\n", "* OK [COPYUID 7 5 40] moved\r\na3 OK done\r\n"},
                              {"a4 SELECT Archive\r\n", "a4 OK [READ-WRITE] in\r\n"},
                              {"a5 UID MOVE 40 INBOX\r\n", "* OK [COPYUID 8 40 31] moved\r\na5 OK done\r\n"}}));
  start(server.port());
  list("a", "inbox", {summary(5, "moving@x"), summary(4, "older@x")});
  cache("a", "archive", {summary(5, "archived-before@x")});
  ASSERT_FALSE(app_->store->SaveBody(ctx_, "a", "inbox", 5, "the body", ""));

  app_->moveMessage(app_->messages[0], "archive");
  EXPECT_EQ(app_->status, "正在移动到归档…");
  EXPECT_EQ(listedUIDs(), (UIDs{5, 4})) << "a single move waits for the server";
  settle();
  EXPECT_EQ(app_->err, "");
  EXPECT_EQ(app_->status, "已移动到归档");
  EXPECT_EQ(listedUIDs(), (UIDs{4}));
  ASSERT_TRUE(app_->undo && app_->showUndo);
  EXPECT_EQ(app_->undo->movedUID, std::optional<std::uint32_t>(40));
  EXPECT_EQ(cached("a", "archive"), (std::vector<std::pair<std::uint32_t, std::string>>{
                                        {40, "moving@x"}, {5, "archived-before@x"}}));
  EXPECT_TRUE(app_->store->Body(ctx_, "a", "archive", 40)->Found);

  app_->undoMove();
  EXPECT_EQ(app_->status, "正在撤销…");
  EXPECT_FALSE(app_->showUndo);
  settle();
  EXPECT_EQ(app_->status, "已撤销");
  EXPECT_EQ(listedUIDs(), (UIDs{31, 4}));
  EXPECT_EQ(app_->selected, 0) << "the message back is selected";
  EXPECT_EQ(cached("a", "inbox"), (std::vector<std::pair<std::uint32_t, std::string>>{{31, "moving@x"}, {4, "older@x"}}));
  EXPECT_EQ(cached("a", "archive"), (std::vector<std::pair<std::uint32_t, std::string>>{{5, "archived-before@x"}}));
  logout();
}

// A server that reports no new UID: the row leaves the cache (the target's next sync brings it), and the
// undo finds the message by its Message-ID, then learns its UID back in the inbox the same way.
TEST_F(AppMoveTest, WithoutAReportTheRowLeavesAndTheUndoSearchesTheMessageID) {
  FakeServer server(dialogue(
      "IMAP4rev1 MOVE",
      {{"a2 SELECT INBOX\r\n", "a2 OK [READ-WRITE] in\r\n"},
       {"a3 UID MOVE 5 Archive\r\n", "a3 OK done\r\n"},
       {"a4 EXAMINE Archive\r\n", "a4 OK [READ-ONLY] in\r\n"},
       {"a5 UID SEARCH HEADER Message-ID <moving@x>\r\n", "* SEARCH 17\r\na5 OK\r\n"},
       {"a6 SELECT Archive\r\n", "a6 OK [READ-WRITE] in\r\n"},
       {"a7 UID MOVE 17 INBOX\r\n", "a7 OK done\r\n"},
       {"a8 EXAMINE INBOX\r\n", "a8 OK [READ-ONLY] in\r\n"},
       {"a9 UID SEARCH HEADER Message-ID <moving@x>\r\n", "* SEARCH 30\r\na9 OK\r\n"}}));
  start(server.port());
  list("a", "inbox", {summary(5, "moving@x"), summary(4, "older@x")});
  cache("a", "archive", {summary(5, "archived-before@x")});

  app_->moveMessage(app_->messages[0], "archive");
  settle();
  EXPECT_EQ(app_->status, "已移动到归档");
  EXPECT_EQ(cached("a", "inbox"), (std::vector<std::pair<std::uint32_t, std::string>>{{4, "older@x"}}));
  EXPECT_EQ(cached("a", "archive"), (std::vector<std::pair<std::uint32_t, std::string>>{{5, "archived-before@x"}}));

  app_->undoMove();
  settle();
  EXPECT_EQ(app_->err, "");
  EXPECT_EQ(app_->status, "已撤销");
  EXPECT_EQ(listedUIDs(), (UIDs{30, 4}));
  logout();
}

// With neither a reported UID nor a Message-ID that the target holds, the undo fails with a clear error
// and sends no move: the old UID could name another message there.
TEST_F(AppMoveTest, AnUndoThatCannotFindTheMessageMovesNothing) {
  struct Case {
    const char* name;
    std::string messageID;
    std::string caps;
    std::vector<Exchange> undoSteps;
  };
  const Case cases[] = {
      {"no Message-ID", "", "IMAP4rev1 MOVE", {}},
      {"the Message-ID is not there",
       "moving@x",
       "IMAP4rev1 MOVE",
       {{"a4 EXAMINE Archive\r\n", "a4 OK [READ-ONLY] in\r\n"},
        {"a5 UID SEARCH HEADER Message-ID <moving@x>\r\n", "* SEARCH\r\na5 OK\r\n"}}},
      // A server that reports every move reported none: the message had left the target already.
      {"the reported UID is gone",
       "moving@x",
       "IMAP4rev1 MOVE UIDPLUS",
       {{"a4 SELECT Archive\r\n", "a4 OK [READ-WRITE] in\r\n"}, {"a5 UID MOVE 40 INBOX\r\n", "a5 OK nothing\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reports = c.caps.find("UIDPLUS") != std::string::npos;
    std::vector<Exchange> steps = {
        {"a2 SELECT INBOX\r\n", "a2 OK [READ-WRITE] in\r\n"},
        {"a3 UID MOVE 5 Archive\r\n", reports ? "* OK [COPYUID 7 5 40] moved\r\na3 OK\r\n" : "a3 OK done\r\n"}};
    steps.insert(steps.end(), c.undoSteps.begin(), c.undoSteps.end());
    FakeServer server(dialogue(c.caps, steps));
    start(server.port());
    list("a", "inbox", {summary(5, c.messageID), summary(4, "older@x")});
    app_->moveMessage(app_->messages[0], "archive");
    settle();
    ASSERT_EQ(app_->status, "已移动到归档");
    app_->undoMove();
    settle();
    EXPECT_EQ(app_->status, "撤销失败");
    EXPECT_EQ(app_->err, "无法撤销：目标文件夹中已找不到这封邮件");
    EXPECT_EQ(listedUIDs(), (UIDs{4}));
    logout();
  }
}

// What never reaches the server, and the texts the user gets instead.
TEST_F(AppMoveTest, MovesThatStayLocal) {
  struct Case {
    const char* name;
    std::function<app::Message(app::App&)> setUp;
    std::string target;
    std::string err;
    bool vanishes;
  };
  auto first = [](app::App& a) { return a.messages[0]; };
  const Case cases[] = {
      {"no such target", first, "label-x", "找不到目标文件夹", false},
      {"into the folder it is in", first, "inbox", "", false},
      {"a local draft",
       [](app::App& a) {
         a.messages[0].ID = "draft:d-1";
         return a.messages[0];
       },
       "trash", "", false},
      {"signed out",
       [](app::App& a) {
         a.secrets.clear();
         return a.messages[0];
       },
       "archive", "无法移动：账户需要重新登录", false},
      {"an account that is gone",
       [](app::App& a) {
         a.messages[0].AccountID = "gone";
         return a.messages[0];
       },
       "archive", "", false},
      {"the demo account's",
       [](app::App& a) {
         a.messages[0].AccountID = app::kDemoAccountID;
         return a.messages[0];
       },
       "trash", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(1);
    list("a", "inbox", {summary(5, "m5@x"), summary(4, "m4@x")});
    app_->status = "before";
    const app::Message m = c.setUp(*app_);
    app_->moveMessage(m, c.target);
    EXPECT_EQ(shell_.pendingWorkers(), 0u);
    EXPECT_EQ(app_->err, c.err);
    EXPECT_EQ(app_->status, "before");
    EXPECT_EQ(listedUIDs(), c.vanishes ? UIDs{4} : (UIDs{5, 4}));
    EXPECT_FALSE(app_->undo);
  }
}

TEST_F(AppMoveTest, ARefusedSingleMoveLeavesTheListAndOffersNoUndo) {
  list("a", "inbox", {summary(5, "m5@x"), summary(4, "m4@x")});
  app_->selectRow(0);
  app_->moveMessage(app_->messages[0], "trash");
  settle();
  EXPECT_EQ(app_->status, "移动失败");
  EXPECT_EQ(app_->err.rfind("连接失败：", 0), 0u) << app_->err;
  EXPECT_EQ(listedUIDs(), (UIDs{5, 4}));
  EXPECT_FALSE(app_->undo);
  EXPECT_EQ(cached("a", "inbox").size(), 2u);
}

// A refused bulk move brings back what stayed on the server, in date order, into the list it left.
TEST_F(AppMoveTest, ARefusedBulkMoveBringsTheMessagesBack) {
  list("a", "inbox", {summary(9, "m9@x"), summary(7, "m7@x"), summary(5, "m5@x"), summary(3, "m3@x")});
  app_->selectRow(0);
  app_->selectedIDs = {app_->keyOf(app_->messages[1]), app_->keyOf(app_->messages[3])};
  app_->bulkMove("archive");
  EXPECT_EQ(listedUIDs(), (UIDs{9, 5})) << "a bulk move changes the list at once";
  EXPECT_EQ(app_->status, "已移动到归档");
  EXPECT_TRUE(app_->selectedIDs.empty());
  settle();
  EXPECT_EQ(app_->err.rfind("连接失败：", 0), 0u) << app_->err;
  EXPECT_EQ(listedUIDs(), (UIDs{9, 7, 5, 3}));
  EXPECT_EQ(app_->selected, 0) << "the cursor stays on its message";
  EXPECT_EQ(cached("a", "inbox").size(), 4u);
  EXPECT_FALSE(app_->undo) << "bulk moves offer no undo";
}

TEST_F(AppMoveTest, BulkMovesLeaveWhatIsAlreadyThere) {
  list("a", "inbox", {summary(9, "m9@x"), summary(7, "m7@x")});
  list("b", "inbox", {summary(8, "b8@x")});
  app_->selectedIDs = {app_->keyOf(app_->messages[0])};
  app_->bulkMove("inbox");  // the folder shown
  EXPECT_TRUE(app_->selectedIDs.empty());
  EXPECT_EQ(listedUIDs(), (UIDs{9, 7, 8}));
  EXPECT_EQ(shell_.pendingWorkers(), 0u);

  // In the unified inbox, "inbox" is where every listed message already is.
  app_->folder = "unified";
  for (const app::Message& m : app_->messages) app_->selectedIDs.insert(app_->keyOf(m));
  app_->bulkMove("inbox");
  EXPECT_EQ(listedUIDs(), (UIDs{9, 7, 8}));
  EXPECT_EQ(shell_.pendingWorkers(), 0u);

  // A local draft among the ticked messages goes nowhere; the others go.
  app_->messages[1].ID = "draft:d-2";
  app_->messages[1].UID = 0;
  for (const app::Message& m : app_->messages) app_->selectedIDs.insert(app_->keyOf(m));
  app_->bulkMove("trash");
  EXPECT_EQ(listedUIDs(), (UIDs{0}));
}

// The deadline is checked when the undo is asked for, on the shell's clock, not only when the bar draws.
TEST_F(AppMoveTest, UndoKeepsItsTwelveSeconds) {
  list("a", "inbox", {summary(5, "m5@x")});
  const app::Message first = app_->messages[0];
  app::Message second = first;
  second.UID = 6;
  app_->offerUndo(first, "inbox", "archive", 40);
  app_->offerUndo(second, "inbox", "trash", 41);
  ASSERT_TRUE(app_->undo);
  EXPECT_EQ(app_->undo->message.UID, 6u) << "a second move replaces the pending undo";
  EXPECT_EQ(app_->undo->to, "trash");

  shell_.advance(12001ms);
  app_->status = "before";
  app_->undoMove();
  EXPECT_FALSE(app_->undo);
  EXPECT_FALSE(app_->showUndo);
  EXPECT_EQ(shell_.pendingWorkers(), 0u) << "nothing is moved after the deadline";
  EXPECT_EQ(app_->status, "before");

  app_->offerUndo(first, "inbox", "archive", 40);
  shell_.advance(11000ms);
  EXPECT_TRUE(app_->keepUndo());
  shell_.advance(1001ms);
  EXPECT_FALSE(app_->keepUndo()) << "the bar's first draw after the deadline drops it";
  EXPECT_FALSE(app_->undo);

  app_->offerUndo(first, "inbox", "archive", 40);
  app_->secrets.clear();
  app_->undoMove();
  EXPECT_EQ(app_->err, "无法撤销：账户未登录");
  EXPECT_FALSE(app_->undo) << "the undo is spent";
}

TEST_F(AppMoveTest, InsertMessagePutsItBackInDateOrderAndSelectsIt) {
  list("a", "inbox", {summary(9, "m9@x", 30), summary(7, "m7@x", 20), summary(5, "m5@x", 20), summary(3, "m3@x", 10)});
  app_->selectRow(3);
  app::Message back = app::messagesFromSummaries("a", "inbox", {summary(6, "m6@x", 20)}).front();
  app_->insertMessage(back);
  EXPECT_EQ(listedUIDs(), (UIDs{9, 7, 5, 6, 3})) << "after the messages of the same date";
  EXPECT_EQ(app_->selected, 3);
  app_->insertMessage(back);
  EXPECT_EQ(listedUIDs(), (UIDs{9, 7, 5, 6, 3})) << "a listed key is not added twice";
  back.ID.clear();
  back.UID = 1;
  app_->insertMessage(back);
  EXPECT_EQ(listedUIDs().size(), 5u);
}

}  // namespace
