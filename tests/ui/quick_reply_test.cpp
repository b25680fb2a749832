// The quick-reply box: bound to the App's text, Enter and the button send, busy and error states of the
// message it stands under, and Chinese input whose committing Enter does not send.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>

#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
#include "ui/kit_menu.h"
#include "ui/quick_reply.h"
#include "ui/reading_view.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::message;
using namespace std::chrono_literals;

ui::QuickReplyBox& box(MainWindow& w) { return *w.main().reading()->quickReply(); }

void show(MainWindow& w, std::vector<app::Message> list) {
  w.app().threadView = false;
  w.app().replaceMessages(std::move(list), true);
  w.render();
}

app::Message withBody(app::Message m) {
  m.Body = "正文";
  return m;
}

void commit(QWidget* input, const QString& text);

// Typed as the keyboard would into the focused input: ASCII key by key, other text as an input method
// commits it.
void type(MainWindow& w, const QString& text) {
  ui::QuickReplyInput* input = box(w).input();
  input->setFocus();
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClicks(input, QString(c));
    } else {
      commit(input, QString(c));
    }
  }
  w.render();
}

void preedit(QWidget* input, const QString& text) {
  QInputMethodEvent event(text, {});
  QCoreApplication::sendEvent(input, &event);
}

void commit(QWidget* input, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(input, &event);
}

void pressEnter(QWidget* input) { QTest::keyClick(input, Qt::Key_Return); }

TEST(QuickReply, PlaceholderTextBindingAndTheSendButton) {
  MainWindow w;
  show(w, {withBody(message("q1", 1, "S"))});
  ui::QuickReplyBox& b = box(w);
  ASSERT_TRUE(b.isVisible());
  EXPECT_EQ(b.input()->placeholderText(), QStringLiteral("快速回复 Sender q1…"));
  const struct {
    QString typed;
    bool enabled;
  } cases[] = {{QString(), false}, {QStringLiteral("   "), false}, {QStringLiteral("\u3000 "), false},
               {QStringLiteral(" ok "), true}, {QStringLiteral("好"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    b.input()->clear();
    w.app().quickReply.clear();
    type(w, c.typed);
    EXPECT_EQ(w.app().quickReply, c.typed.toStdString());
    EXPECT_EQ(b.sendButton()->isEnabled(), c.enabled);
    EXPECT_EQ(b.sendButton()->text(), QStringLiteral("发送"));
  }
  // The App's text reaches the input (a reply cleared by the logic, a text set elsewhere).
  w.app().quickReply = "from the logic";
  w.render();
  EXPECT_EQ(b.input()->text(), QStringLiteral("from the logic"));
}

TEST(QuickReply, EnterSendsAndTheBoxIsBusyUntilTheSendEnds) {
  MainWindow w;
  show(w, {withBody(message("q1", 1, "S"))});
  ui::QuickReplyBox& b = box(w);
  type(w, QStringLiteral("收到，谢谢"));
  pressEnter(b.input());
  w.render();
  EXPECT_EQ(w.app().status, "已发送（演示）");
  EXPECT_TRUE(w.app().quickReply.empty());
  EXPECT_TRUE(b.input()->text().isEmpty());
  EXPECT_TRUE(b.sendButton()->busy());
  EXPECT_EQ(b.sendButton()->text(), QStringLiteral("发送中…"));
  EXPECT_FALSE(b.sendButton()->isEnabled());
  // A second Enter while busy sends nothing more.
  w.app().status.clear();
  type(w, QStringLiteral("again"));
  pressEnter(b.input());
  w.render();
  EXPECT_TRUE(w.app().status.empty());
  EXPECT_EQ(w.app().quickReply, "again");
  w.shell().advance(400ms);
  w.render();
  EXPECT_FALSE(b.sendButton()->busy());
  EXPECT_EQ(b.sendButton()->text(), QStringLiteral("发送"));
  EXPECT_TRUE(b.sendButton()->isEnabled());
  // The button sends the same way.
  w.click(b.sendButton());
  EXPECT_EQ(w.app().status, "已发送（演示）");
}

TEST(QuickReply, EachMessageShowsItsOwnState) {
  MainWindow w;
  const app::Message a = withBody(message("qa", 1, "A"));
  const app::Message c = withBody(message("qc", 2, "C"));
  show(w, {a, c});
  ui::QuickReplyBox& b = box(w);
  w.app().quickReplyErr = "<b>发送失败</b>";
  w.render();
  ASSERT_TRUE(b.errorLine()->isVisible());
  EXPECT_EQ(b.errorLine()->textFormat(), Qt::PlainText);
  EXPECT_EQ(b.errorLine()->text(), QStringLiteral("<b>发送失败</b>"));
  type(w, QStringLiteral("给 A 的回复"));
  pressEnter(b.input());
  w.render();
  ASSERT_TRUE(b.sendButton()->busy());

  // Another message: its box is empty, without A's error, and does not claim A's send as its own.
  w.app().selectRow(1);
  w.render();
  EXPECT_EQ(b.input()->placeholderText(), QStringLiteral("快速回复 Sender qc…"));
  EXPECT_TRUE(b.input()->text().isEmpty());
  EXPECT_FALSE(b.errorLine()->isVisible());
  EXPECT_FALSE(b.sendButton()->busy());
  EXPECT_EQ(b.sendButton()->text(), QStringLiteral("发送"));
  type(w, QStringLiteral("给 C"));
  // One quick reply at a time: C's waits for A's to end.
  EXPECT_FALSE(b.sendButton()->isEnabled());
  w.app().selectRow(0);
  w.render();
  EXPECT_TRUE(b.sendButton()->busy());
  w.shell().advance(400ms);
  w.app().selectRow(1);
  w.render();
  EXPECT_FALSE(b.sendButton()->busy());
}

TEST(QuickReply, TheEnterThatCommitsAChineseCompositionDoesNotSend) {
  MainWindow w;
  show(w, {withBody(message("q1", 1, "S"))});
  w.app().status.clear();
  ui::QuickReplyInput* input = box(w).input();
  input->setFocus();
  preedit(input, QStringLiteral("ni"));
  preedit(input, QStringLiteral("nihao"));
  EXPECT_TRUE(input->composing());
  // Enter while the input method composes belongs to it.
  pressEnter(input);
  w.render();
  EXPECT_TRUE(w.app().status.empty());
  // The commit, and the Enter that made it, delivered in the same turn.
  commit(input, QStringLiteral("你好"));
  pressEnter(input);
  w.render();
  EXPECT_FALSE(input->composing());
  EXPECT_EQ(w.app().quickReply, "你好");
  EXPECT_TRUE(w.app().status.empty());
  // The user's own Enter afterwards sends.
  QCoreApplication::processEvents();
  pressEnter(input);
  w.render();
  EXPECT_EQ(w.app().status, "已发送（演示）");
}

TEST(QuickReply, NoBoxForADraftNorWhileTheBodyLoads) {
  MainWindow w;
  app::Message d = message("draft:d-1", 0, "草稿", "demo", "drafts");
  d.Body = "x";
  w.app().folder = "drafts";
  show(w, {d});
  EXPECT_FALSE(box(w).isVisible());
  w.app().folder = "inbox";
  show(w, {message("q9", 9, "loading", "elsewhere")});
  EXPECT_FALSE(box(w).isVisible());
}

// A loopback port that refuses connections while the test holds it.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// In a conversation the box stands under the member picked, not the conversation's newest: the answer of
// its send comes back to it.
TEST(QuickReply, AFailedReplyToAPickedConversationMemberLandsInItsBox) {
  RefusingPort refusing;
  MainWindow w(false);
  app::Account account;
  account.ID = "acct";
  account.Name = "Me";
  account.Email = "me@home.example";
  account.SMTP = {"127.0.0.1", refusing.port(), "none"};
  w.app().accounts = {account};
  w.app().activeAccount = "acct";
  w.app().secrets["acct"] = "pw";
  w.app().folder = "inbox";
  app::Message first = withBody(message("<a@x>", 3, "Trip", "acct"));
  app::Message second = withBody(message("<b@x>", 2, "Re: Trip", "acct"));
  second.InReplyTo = first.ID;
  second.References = {first.ID};
  w.app().replaceMessages({first, second}, true);
  w.app().threadView = true;
  w.render();
  ui::ReadingView& pane = *w.main().reading();
  QAction* other = nullptr;
  for (QAction* item : pane.threadMenu()->actions()) {
    if (!item->isChecked()) other = item;
  }
  ASSERT_NE(other, nullptr);
  other->trigger();
  w.render();
  const std::string picked = pane.senderName()->text().toStdString();
  type(w, QStringLiteral("好的"));
  pressEnter(box(w).input());
  w.render();
  ASSERT_TRUE(w.app().quickReplyBusy);
  w.shell().runWorkers();
  w.render();
  EXPECT_FALSE(w.app().quickReplyBusy);
  EXPECT_EQ(pane.senderName()->text().toStdString(), picked);
  EXPECT_FALSE(w.app().quickReplyErr.empty());
  EXPECT_TRUE(w.app().err.empty());
  EXPECT_TRUE(box(w).errorLine()->isVisible());
  EXPECT_EQ(box(w).input()->text(), QStringLiteral("好的"));
}

}  // namespace
