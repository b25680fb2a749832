// The outbox view over a real store on the FakeShell: opened from the sidebar's outbox line, one tile per
// queued message with its state, attempts, next attempt and the server's text as plain text, its three
// buttons acting on the store through the App, the empty state, names for assistive technology, the
// keyboard, and the way back to the list.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/compose_state.h"
#include "app/outbox_payload.h"
#include "main_window_fixture.h"
#include "store/records.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/closed_port.h"
#include "support/local_zone.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/outbox_view.h"
#include "ui/reading_view.h"
#include "ui/window_controls.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::near;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing_support::closedPort;

// Describes one outbox row to seed through enqueue, which turns it into a store row due `dueIn`
// after the fake clock's now: the default 3600 s puts it an hour out, and 7200 s puts it after
// such a row.
struct Item {
  std::string id;
  std::string subject;
  std::string state = "queued";
  std::int64_t attempts = 0;
  std::string lastError;
  std::chrono::seconds dueIn{3600};  // from the fake clock's now
  std::string attachment;            // a file name to queue beside the row, or empty
};

class OutboxViewTest : public ::testing::Test {
 protected:
  // The store must be open and the account active before any test enqueues. A failed ASSERT here
  // stops SetUp, and gtest then skips the test body.
  void SetUp() override {
    app::App& a = w_.app();
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"));
    ASSERT_TRUE(opened.has_value());
    a.store = std::move(*opened);
    a.cacheDir = dir_.sub("cache");
    app::Account account;
    account.ID = "acct";
    account.Name = "Me";
    account.Email = "me@home.example";
    // The retry test relies on nothing listening on this port: its send must fail and leave a new
    // LastError.
    account.SMTP = {"127.0.0.1", closedPort(), "none"};
    a.accounts = {account};
    a.activeAccount = "acct";
    a.secrets["acct"] = "pw";
  }

  // Builds a QueuedMessage from Me to Bob, encodes it as the row's payload and enqueues it. When
  // the item is not plain "queued" or carries an error, enqueue then rewrites the row's state and
  // error through MarkOutboxFailure.
  void enqueue(const Item& item) {
    app::QueuedMessage queued;
    queued.accountID = "acct";
    queued.message.From = {"Me", "me@home.example"};
    queued.message.To = {{"Bob", "bob@x.example"}};
    queued.message.Subject = item.subject;
    queued.message.Text = "正文";
    store::OutboxItem row{.ID = item.id, .AccountID = "acct", .Payload = app::encodeQueuedMessage(queued)};
    if (!item.attachment.empty()) {
      // The attachment must sit in the store's own directory for this item. The remove test checks
      // that the whole directory goes away, not just the row.
      auto dir = w_.app().store->OutboxDir(item.id);
      ASSERT_TRUE(dir.has_value());
      const std::string path = *dir + "/01-" + item.attachment;
      std::ofstream(path) << "bytes";
      row.AttachmentPaths = {path};
    }
    row.Attempts = item.attempts;
    row.LastError = item.lastError;
    row.CreatedAt = w_.shell().now();
    // NextAttempt is counted in whole unix seconds: with now at 1000 and dueIn 3600 it is 4600.
    row.NextAttempt = base::Time::fromUnix(w_.shell().now().unix() + item.dueIn.count());
    // Enqueue and MarkOutboxFailure return an error value that is false on success, hence
    // ASSERT_FALSE.
    ASSERT_FALSE(w_.app().store->Enqueue(ctx_, row));
    // A still-queued item with an error, such as "connection refused", also takes this path so its
    // LastError is stored. Only "failed" items are recorded with the "refused" kind; the rest use
    // "network".
    if (item.state != "queued" || !item.lastError.empty()) {
      ASSERT_FALSE(w_.app().store->MarkOutboxFailure(ctx_, item.id, item.attempts, item.lastError, row.NextAttempt,
                                                     item.state, item.state == "failed" ? "refused" : "network"));
    }
  }

  // Runs workers and posted steps until both are quiet, then renders.
  void settle() {
    // Each round runs the worker tasks and then drains the steps they posted back to the main
    // loop. The ten-round cap keeps work that keeps posting more from hanging the test.
    for (int i = 0; i < 10 && (w_.shell().pending() > 0 || w_.shell().pendingWorkers() > 0); ++i) {
      w_.shell().runWorkers();
      w_.shell().drain();
    }
    w_.render();
  }

  void openOutbox() {
    // The outbox count is refreshed first because the sidebar's outbox line is hidden while the
    // count is zero, as EmptyOutbox shows. The opener can be clicked only once that line is shown.
    w_.app().refreshOutboxCount();
    settle();
    ASSERT_TRUE(w_.sidebar().outboxLine()->isVisible());
    w_.click(w_.sidebar().outboxOpener());
    settle();
  }

  // Reads the store directly rather than the view, so tests can check the view against the stored
  // truth. A store error fails the expectation and yields an empty list.
  std::vector<store::OutboxItem> rows() {
    auto rows = w_.app().store->Outbox(ctx_);
    EXPECT_TRUE(rows.has_value());
    return rows ? *rows : std::vector<store::OutboxItem>{};
  }

  ui::OutboxView& view() { return *w_.main().outbox(); }
  // `at` throws on an index past the last tile instead of reading beyond the vector.
  ui::OutboxItemTile& tile(std::size_t i) { return *view().tiles().at(i); }

  MainWindow w_{false};
  storetest::ScratchDir dir_;
  // Every store call in these tests shares one 10-second deadline.
  base::Context ctx_ = base::Context().withTimeout(10s);
};

TEST_F(OutboxViewTest, TheOutboxLineOpensItInPlaceOfTheListAndThePane) {
  enqueue({.id = "q-1", .subject = "季度计划"});
  enqueue({.id = "q-2", .subject = "Refused", .state = "failed", .attempts = 1,
           .lastError = "mail: smtp: data: 554 5.7.1 message rejected as spam"});
  openOutbox();

  EXPECT_TRUE(w_.app().showOutbox);
  EXPECT_TRUE(view().isVisible());
  EXPECT_FALSE(w_.list().isVisible());
  EXPECT_FALSE(w_.main().reading()->isVisible());
  EXPECT_TRUE(w_.main().caption()->isVisible()) << "the caption strip stays";
  // The view takes the space the list and the pane had.
  EXPECT_EQ(view().width(), w_.main().innerSplit()->parentWidget()->width());
  EXPECT_EQ(view().title()->text(), "发件箱");
  EXPECT_EQ(view().count()->text(), "2 封");
  EXPECT_FALSE(view().emptyState()->isVisible());
  ASSERT_EQ(view().tiles().size(), 2u);

  // Both are due at the same time, so the store's order between them is open: look them up by ID.
  std::map<std::string, ui::OutboxItemTile*> byID;
  for (ui::OutboxItemTile* t : view().tiles()) byID[t->itemID()] = t;
  ui::OutboxItemTile& fresh = *byID.at("q-1");
  ui::OutboxItemTile& refused = *byID.at("q-2");
  EXPECT_EQ(fresh.subject()->text(), "季度计划");
  EXPECT_EQ(fresh.state()->text(), "等待发送");
  EXPECT_FALSE(fresh.serverText()->isVisible());
  EXPECT_EQ(refused.state()->text(), "发送失败");
  // A failed item gives no next time, only the attempt count and a note that it will not be
  // retried automatically.
  EXPECT_EQ(refused.detail()->text(), "已尝试 1 次 · 不再自动重试");
  EXPECT_EQ(refused.serverText()->text(), "mail: smtp: data: 554 5.7.1 message rejected as spam");
  EXPECT_TRUE(refused.serverText()->isVisible());
  // Failed items say so in Danger; a fresh one is muted.
  EXPECT_EQ(refused.state()->color(), w_.theme().Danger);
  EXPECT_EQ(fresh.state()->color(), w_.theme().TextMuted);
  // The keyboard starts on the way back.
  EXPECT_EQ(QApplication::focusWidget(), view().backButton());
}

struct HostileCase {
  std::string name;
  std::string text;
};

TEST_F(OutboxViewTest, SubjectsAndServerTextsShowAsTyped) {
  const std::vector<HostileCase> cases{
      {"bold", "<b>粗体</b>"},
      {"image", "<img src=\"http://attacker.example/a.png\">"},
      {"entity", "Q&A &amp; &lt;b&gt;"},
      {"script", "<script>alert(1)</script>\n第二行"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Due times of 3600+i seconds give each case its own time, so the store lists them in case
    // order and tile(i) matches cases[i].
    enqueue({.id = "q-" + std::to_string(i), .subject = cases[i].text, .state = "failed", .attempts = 2,
             .lastError = "550 " + cases[i].text, .dueIn = std::chrono::seconds(3600 + i)});
  }
  openOutbox();
  ASSERT_EQ(view().tiles().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ui::OutboxItemTile& t = tile(i);
    const QString text = QString::fromStdString(cases[i].text);
    EXPECT_EQ(t.subject()->text(), text);
    // A tile's accessible name is its subject verbatim, markup included.
    EXPECT_EQ(t.accessibleName(), text);
    EXPECT_EQ(t.serverText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(t.serverText()->text(), QStringLiteral("550 ") + text);
    // Shown as plain text, the markup takes more room than the words it would have made.
    const QFontMetrics metrics(t.serverText()->font());
    EXPECT_GE(t.serverText()->sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("550 <")));
  }
}

TEST_F(OutboxViewTest, RemoveTakesTheRowAndItsFilesAway) {
  enqueue({.id = "q-keep", .subject = "stays"});
  // The later due time puts q-drop second, which is what the check on tile(1) relies on.
  enqueue({.id = "q-drop", .subject = "goes", .dueIn = 7200s, .attachment = "report.pdf"});
  // The path is cacheDir/outbox/<id>, where OutboxDir put the attachment as "01-report.pdf".
  const fs::path itemDir = fs::path(w_.app().cacheDir) / "outbox" / "q-drop";
  ASSERT_TRUE(fs::exists(itemDir / "01-report.pdf"));
  openOutbox();
  ASSERT_EQ(view().tiles().size(), 2u);
  ASSERT_EQ(tile(1).itemID(), "q-drop");

  w_.click(tile(1).removeButton());
  settle();

  const std::vector<store::OutboxItem> left = rows();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ID, "q-keep");
  EXPECT_FALSE(fs::exists(itemDir));
  // Removing also updates the App's count, and the view's header follows it.
  EXPECT_EQ(w_.app().outboxCount, 1);
  ASSERT_EQ(view().tiles().size(), 1u);
  EXPECT_EQ(tile(0).itemID(), "q-keep");
  EXPECT_EQ(view().count()->text(), "1 封");
}

TEST_F(OutboxViewTest, EditBringsTheMessageBackIntoTheComposeWindow) {
  enqueue({.id = "q-edit", .subject = "改一下", .state = "failed", .attempts = 1, .lastError = "554 no",
           .attachment = "plan.txt"});
  openOutbox();
  ASSERT_EQ(view().tiles().size(), 1u);

  w_.click(tile(0).editButton());
  settle();

  ASSERT_NE(w_.app().compose, nullptr);
  EXPECT_EQ(w_.app().compose->subject, "改一下");
  // The recipient comes back as "Name <address>", and the attachment's Filename drops the "01-"
  // prefix that its file in the store's directory carries.
  EXPECT_EQ(w_.app().compose->to, "Bob <bob@x.example>");
  ASSERT_EQ(w_.app().compose->attachments.size(), 1u);
  EXPECT_EQ(w_.app().compose->attachments[0].Filename, "plan.txt");
  EXPECT_NE(w_.app().composeWin, nullptr);
  // Edit moves the message rather than copying it, so the outbox ends up empty and the view shows
  // its empty state.
  EXPECT_TRUE(rows().empty()) << "the queued copy is gone once it is back in the compose";
  EXPECT_TRUE(view().tiles().empty());
  EXPECT_TRUE(view().emptyState()->isVisible());
  EXPECT_EQ(view().emptyState()->title(), "发件箱是空的");
}

TEST_F(OutboxViewTest, RetrySendsThatItemNowAndRecordsTheOutcome) {
  // Both wait: one refused for good, one backing off for an hour. Retry on the refused one sends only it.
  enqueue({.id = "q-refused", .subject = "again", .state = "failed", .attempts = 3, .lastError = "554 no"});
  // q-later is queued with one failed attempt and due in two hours. Retrying the other item must
  // not touch it.
  enqueue({.id = "q-later", .subject = "later", .attempts = 1, .lastError = "connection refused", .dueIn = 7200s});
  openOutbox();
  ui::OutboxItemTile* refused = nullptr;
  for (ui::OutboxItemTile* t : view().tiles()) {
    if (t->itemID() == "q-refused") refused = t;
  }
  ASSERT_NE(refused, nullptr);

  w_.click(refused->retryButton());
  settle();

  std::map<std::string, store::OutboxItem> byID;
  for (const store::OutboxItem& r : rows()) byID[r.ID] = r;
  ASSERT_EQ(byID.size(), 2u);
  // The send was tried (nothing listens on the port): one more attempt, queued again with a back-off.
  EXPECT_EQ(byID["q-refused"].Attempts, 4);
  EXPECT_EQ(byID["q-refused"].State, store::kOutboxQueued);
  EXPECT_NE(byID["q-refused"].LastError, "554 no");
  EXPECT_EQ(byID["q-later"].Attempts, 1) << "an item not due is left alone";
  // The App's error text reports the failed outbox send.
  EXPECT_NE(w_.app().err.find("发件箱发送失败"), std::string::npos);
  // The tile follows the store.
  for (ui::OutboxItemTile* t : view().tiles()) {
    if (t->itemID() != "q-refused") continue;
    EXPECT_EQ(t->state()->text(), "等待重试");
    // The tile now shows four attempts and a next-attempt time rather than the "no more retries"
    // note.
    EXPECT_TRUE(t->detail()->text().startsWith("已尝试 4 次 · 下次尝试 ")) << t->detail()->text().toStdString();
  }
}

TEST_F(OutboxViewTest, AnItemBeingSentOffersNoActions) {
  // The item is due at once, and ClaimOutbox marks it as being sent. A claim that errors or is
  // refused fails the assertion through value_or(false).
  enqueue({.id = "q-busy", .subject = "in flight", .dueIn = 0s});
  ASSERT_TRUE(w_.app().store->ClaimOutbox(ctx_, "q-busy").value_or(false));
  openOutbox();
  ASSERT_EQ(view().tiles().size(), 1u);
  EXPECT_EQ(tile(0).state()->text(), "正在发送");
  for (ui::TextButton* b : {tile(0).retryButton(), tile(0).editButton(), tile(0).removeButton()}) {
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  }
  // Clicking the disabled remove button must leave the row in the store.
  w_.click(tile(0).removeButton());
  settle();
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(OutboxViewTest, EscapeAndTheBackButtonReturnToTheListWithItsKeys) {
  w_.app().folders = {{.ID = "inbox", .Name = "收件箱"}};
  w_.app().folder = "inbox";
  // Three numbered messages give J room to move the selection.
  w_.app().replaceMessages(ui_testing::numbered(3), true);
  enqueue({.id = "q-1", .subject = "one"});
  w_.render();
  const int before = w_.app().selected;

  // Both ways back are tried in turn, so the second pass also shows the view can be reopened after
  // a return.
  for (const bool useEscape : {true, false}) {
    SCOPED_TRACE(useEscape ? "Escape" : "back button");
    openOutbox();
    ASSERT_TRUE(view().isVisible());
    // Keys that act on the list's message stay still while the list is hidden.
    w_.key(Qt::Key_J);
    w_.key(Qt::Key_E);
    EXPECT_EQ(w_.app().selected, before);
    EXPECT_EQ(w_.app().displayedMessages().size(), 3u);
    if (useEscape) {
      w_.key(Qt::Key_Escape);
    } else {
      w_.click(view().backButton());
    }
    EXPECT_FALSE(w_.app().showOutbox);
    EXPECT_FALSE(view().isVisible());
    EXPECT_TRUE(w_.list().isVisible());
    // The keyboard focus returns to the list's inner list view, so the list's keys work at once.
    EXPECT_EQ(QApplication::focusWidget(), w_.list().list());
  }
  w_.key(Qt::Key_J);
  EXPECT_EQ(w_.app().selected, before + 1) << "the keys come back with the list";
}

TEST_F(OutboxViewTest, PickingAFolderOrTypingASearchLeavesTheOutbox) {
  w_.app().folders = {{.ID = "inbox", .Name = "收件箱"}, {.ID = "sent", .Name = "已发送"}};
  w_.app().folder = "inbox";
  enqueue({.id = "q-1", .subject = "one"});
  openOutbox();
  QListView* folders = w_.sidebar().folderList();
  // Clicking row 0, the folder already open, still leaves the outbox.
  w_.click(folders->viewport(), folders->visualRect(folders->model()->index(0, 0)).center());
  EXPECT_FALSE(w_.app().showOutbox) << "the folder already picked";

  openOutbox();
  ASSERT_TRUE(w_.app().showOutbox);
  w_.sidebar().searchField()->setFocus();
  // Typing into the search field leaves the outbox, and the search keeps what was typed.
  QTest::keyClicks(w_.sidebar().searchField(), "plan");
  w_.render();
  EXPECT_FALSE(w_.app().showOutbox);
  EXPECT_EQ(w_.app().search, "plan");
}

TEST_F(OutboxViewTest, EmptyOutbox) {
  // The outbox is shown directly with nothing queued. The view still appears with its empty state,
  // while the sidebar line stays hidden at zero.
  w_.app().showOutbox = true;
  w_.app().refreshOutboxCount();
  settle();
  EXPECT_TRUE(view().isVisible());
  EXPECT_TRUE(view().emptyState()->isVisible());
  EXPECT_EQ(view().emptyState()->title(), "发件箱是空的");
  EXPECT_EQ(view().count()->text(), "0 封");
  EXPECT_FALSE(w_.sidebar().outboxLine()->isVisible());
}

TEST_F(OutboxViewTest, NamedForAssistiveTechnologyAndReachedByTab) {
  enqueue({.id = "q-1", .subject = "第一封"});
  enqueue({.id = "q-2", .subject = "第二封", .dueIn = 7200s});
  openOutbox();
  ASSERT_EQ(view().tiles().size(), 2u);

  QAccessibleInterface* back = QAccessible::queryAccessibleInterface(view().backButton());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(QAccessible::Name), "返回");
  EXPECT_EQ(back->role(), QAccessible::Button);
  QAccessibleInterface* opener = QAccessible::queryAccessibleInterface(w_.sidebar().outboxOpener());
  // The opener's name carries the pending count, here 2.
  EXPECT_EQ(opener->text(QAccessible::Name), "发件箱 2 封待发送");
  for (std::size_t i = 0; i < 2; ++i) {
    ui::OutboxItemTile& t = tile(i);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&t)->text(QAccessible::Name), t.subject()->text());
    for (ui::TextButton* b : {t.retryButton(), t.editButton(), t.removeButton()}) {
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(b);
      EXPECT_EQ(node->text(QAccessible::Name), b->text());
      // Each button's description is its tile's subject, which tells a screen reader which message
      // the button acts on.
      EXPECT_EQ(node->text(QAccessible::Description), t.subject()->text()) << "whose button it is";
    }
  }

  // Tab from the back button: each tile's three buttons in order.
  ASSERT_EQ(QApplication::focusWidget(), view().backButton());
  // The expected Tab order is retry, edit and remove of the first tile, then the same three of the
  // second.
  std::vector<QWidget*> expected;
  for (std::size_t i = 0; i < 2; ++i) {
    expected.insert(expected.end(), {tile(i).retryButton(), tile(i).editButton(), tile(i).removeButton()});
  }
  for (QWidget* want : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), want) << want->accessibleName().toStdString();
  }
  // Space on the focused "删除" of the second tile removes that item.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  settle();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].ID, "q-1");
  // The focus does not fall out of the view with the tile that went.
  EXPECT_TRUE(view().isAncestorOf(QApplication::focusWidget()));
}

TEST(OutboxViewLayout, TilesOnTheBackgroundInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MainWindow w(false, dark);
    app::App& a = w.app();
    // The App's outboxItems are set directly, with no store behind them, to lay out one queued
    // tile and one failed tile with markup in their texts.
    a.outboxItems = {{.id = "q-1", .subject = "季度计划 <b>草案</b>", .state = "queued", .attempts = 2,
                      .lastError = "mail: smtp: dial: connection refused", .nextAttempt = w.shell().now()},
                     {.id = "q-2", .subject = "被拒绝的邮件", .state = "failed", .attempts = 1,
                      .lastError = "mail: smtp: data: 554 5.7.1 <b>rejected</b> & more"}};
    a.outboxCount = 2;
    a.showOutbox = true;
    w.render();
    ui::OutboxView& view = *w.main().outbox();
    ASSERT_EQ(view.tiles().size(), 2u);
    const ui::OutboxStyle& s = ui::uiStyle().outbox;
    const ui::OutboxItemTile& first = *view.tiles()[0];
    const QPoint at = first.mapTo(&view, QPoint(0, 0));
    EXPECT_EQ(at.x(), s.listPadding.left());
    // A tile spans the view's width minus the list padding on both sides.
    EXPECT_EQ(first.width(), view.width() - s.listPadding.left() - s.listPadding.right());
    // The subject starts inside the tile's padding.
    EXPECT_EQ(first.subject()->mapTo(&first, QPoint(0, 0)), QPoint(s.tilePadding.left(), s.tilePadding.top()));
    // Tiles are Surface cards on the Background, with the header's title at the list header's padding.
    EXPECT_TRUE(near(w.pixel(&view, at + QPoint(first.width() - 4, first.height() / 2)), w.theme().Surface));
    EXPECT_TRUE(near(w.pixel(&view, QPoint(at.x() / 2, at.y() + first.height() / 2)), w.theme().Background));
    EXPECT_EQ(view.backButton()->mapTo(&view, QPoint(0, 0)).x(), ui::uiStyle().listHeader.padding.left());
    // Screenshots are saved only when OSTRA_ARTEFACTS_DIR is set.
    if (const char* dir = std::getenv("OSTRA_ARTEFACTS_DIR")) {
      w.window().grab().save(QString::fromUtf8(dir) + (dark ? "/outbox-dark.png" : "/outbox-light.png"));
    }
  }
}

struct DetailCase {
  std::string name;
  std::string state;
  std::int64_t attempts;
  base::Time next;
  QString want;
};

// outboxDetailText builds its text from the state, the attempt count and the next attempt compared
// with `now`, with times shown in the zone set here.
TEST(OutboxText, StatesAndNextAttemptsInLocalTime) {
  testing_support::LocalZone zone("Asia/Shanghai");
  const base::Time now = testing_support::wallClock(2026, 3, 2, 9, 30, 8);
  const std::vector<DetailCase> cases{
      {"later today", "queued", 1, testing_support::wallClock(2026, 3, 2, 14, 5, 8), "已尝试 1 次 · 下次尝试 今天 14:05"},
      // Written in UTC, shown in local time: 23:10 UTC is 07:10 of the next day in Shanghai.
      {"tomorrow from UTC", "queued", 5, testing_support::wallClock(2026, 3, 2, 23, 10, 0),
       "已尝试 5 次 · 下次尝试 3月3日 07:10"},
      {"next year", "queued", 9, testing_support::wallClock(2027, 1, 1, 8, 0, 8), "已尝试 9 次 · 下次尝试 2027/1/1 08:00"},
      {"due now", "queued", 2, testing_support::wallClock(2026, 3, 2, 9, 0, 8), "已尝试 2 次 · 下次发送时尝试"},
      {"fresh", "queued", 0, testing_support::wallClock(2026, 3, 2, 9, 31, 8), "已尝试 0 次 · 下次尝试 今天 09:31"},
      {"failed", "failed", 3, testing_support::wallClock(2026, 3, 2, 14, 5, 8), "已尝试 3 次 · 不再自动重试"},
      {"paused", "paused", 1, testing_support::wallClock(2026, 3, 2, 14, 5, 8), "已尝试 1 次 · 账户凭据更新后重试"},
      {"sending", "sending", 0, testing_support::wallClock(2026, 3, 2, 9, 0, 8), "已尝试 0 次"},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    app::OutboxEntry e{.id = "q", .state = c.state, .attempts = c.attempts, .nextAttempt = c.next};
    EXPECT_EQ(ui::outboxDetailText(e, now), c.want);
  }
  // outboxStateText tells a first wait from a retry by the attempt count: queued with 0 attempts
  // is waiting to send, and with 2 it is waiting to retry.
  const std::vector<std::pair<app::OutboxEntry, QString>> states{
      {{.state = "queued"}, "等待发送"},
      {{.state = "queued", .attempts = 2}, "等待重试"},
      {{.state = "sending"}, "正在发送"},
      {{.state = "sent"}, "已发出，正在保存到已发送"},
      {{.state = "failed", .attempts = 1}, "发送失败"},
      {{.state = "paused", .attempts = 1}, "已暂停：登录被拒绝"},
  };
  for (const auto& [entry, want] : states) EXPECT_EQ(ui::outboxStateText(entry), want) << entry.state;
}

}  // namespace
