// The undo bars: their texts (cut, plain), the send bar's count, their end on the shell's clock, "撤销".
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/compose_state.h"
#include "app/outbox_undo.h"
#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
#include "ui/kit_style.h"
#include "ui/undo_bar.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::message;

TEST(UndoBar, SubjectIsCutAt28Characters) {
  const struct {
    std::string subject;
    QString text;
  } cases[] = {
      {"", QStringLiteral("已移走「」")},
      {std::string(28, 'a'), QStringLiteral("已移走「%1」").arg(QString(28, QLatin1Char('a')))},
      {std::string(30, 'b'), QStringLiteral("已移走「%1…」").arg(QString(28, QLatin1Char('b')))},
      // Characters, not bytes: 29 Chinese characters are 87 bytes.
      {"周六一起去爬香山吗周六一起去爬香山吗周六一起去爬香山吗周六",
       QStringLiteral("已移走「周六一起去爬香山吗周六一起去爬香山吗周六一起去爬香山吗周…」")},
      {"<b>x</b> & y", QStringLiteral("已移走「<b>x</b> & y」")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(ui::undoMoveText(c.subject), c.text);
  }
}

TEST(UndoBar, ShowsWhileItsTimeLastsAndUndoes) {
  MainWindow w;
  ui::UndoBar* bar = w.main().undoBar();
  EXPECT_FALSE(bar->isVisible());
  const app::Message m = message("u1", 1, "<i>Moved</i>");
  w.app().offerUndo(m, "inbox", "archive");
  w.render();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->text()->textFormat(), Qt::PlainText);
  EXPECT_EQ(bar->text()->text(), QStringLiteral("已移走「<i>Moved</i>」"));
  w.shell().advance(std::chrono::seconds(11));
  w.render();
  EXPECT_TRUE(bar->isVisible());
  w.shell().advance(std::chrono::seconds(2));
  w.render();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(w.app().undo, nullptr);

  w.app().offerUndo(m, "inbox", "archive");
  w.render();
  ASSERT_TRUE(bar->isVisible());
  w.click(bar->undoButton());
  EXPECT_EQ(w.app().undo, nullptr);
  EXPECT_FALSE(bar->isVisible());
}

}  // namespace

namespace {

using ui_testing::MainWindow;
using ui_testing::message;

TEST(SendUndoBar, CountAndCut) {
  using std::chrono::nanoseconds;
  const struct {
    double left;
    int seconds;
  } counts[] = {{5.0, 5}, {4.2, 5}, {4.0, 4}, {1.002, 2}, {1.0005, 1}, {0.0005, 1}, {0, 1}, {-3, 1}};
  for (const auto& c : counts) {
    SCOPED_TRACE(c.left);
    EXPECT_EQ(ui::sendUndoSeconds(nanoseconds(static_cast<std::int64_t>(c.left * 1e9))), c.seconds);
  }
  const std::string twentyTwo = "一二三四五六七八九十一二三四五六七八九十一二";
  EXPECT_EQ(ui::sendUndoText(3, twentyTwo), QStringLiteral("3 秒后发送「一二三四五六七八九十一二三四五六七八九十一二」"));
  EXPECT_EQ(ui::sendUndoText(3, twentyTwo + "三"),
            QStringLiteral("3 秒后发送「一二三四五六七八九十一二三四五六七八九十一二…」"));
  EXPECT_EQ(ui::sendUndoText(1, std::string(23, 'x')),
            QStringLiteral("1 秒后发送「%1…」").arg(QString(22, QLatin1Char('x'))));
}

std::shared_ptr<app::SendUndo> pendingSend(MainWindow& w, const std::string& subject) {
  auto pending = std::make_shared<app::SendUndo>();
  pending->outboxID = "o-1";
  pending->subject = subject;
  pending->compose = std::make_shared<app::ComposeState>();
  pending->compose->subject = subject;
  pending->expiresAt = w.shell().now().add(std::chrono::seconds(5));
  w.app().sendUndo = pending;
  w.app().showSendUndo = true;
  return pending;
}

TEST(SendUndoBar, CountsDownOnTheClockAndEndsAtItsFirstDrawAfterTheDeadline) {
  MainWindow w;
  ui::SendUndoBar* bar = w.main().sendUndoBar();
  EXPECT_FALSE(bar->isVisible());
  pendingSend(w, "<b>季度计划</b>");
  w.render();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->ticking());
  EXPECT_EQ(bar->text()->textFormat(), Qt::PlainText);
  EXPECT_EQ(bar->text()->text(), QStringLiteral("5 秒后发送「<b>季度计划</b>」"));
  w.shell().advance(std::chrono::milliseconds(800));
  w.render();
  EXPECT_EQ(bar->text()->text(), QStringLiteral("5 秒后发送「<b>季度计划</b>」"));
  w.shell().advance(std::chrono::milliseconds(1000));
  w.render();
  EXPECT_EQ(bar->text()->text(), QStringLiteral("4 秒后发送「<b>季度计划</b>」"));
  w.shell().advance(std::chrono::milliseconds(3199));
  w.render();
  EXPECT_EQ(bar->text()->text(), QStringLiteral("1 秒后发送「<b>季度计划</b>」"));
  EXPECT_TRUE(bar->isVisible());
  w.shell().advance(std::chrono::milliseconds(2));
  w.render();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(bar->ticking());
  EXPECT_EQ(w.app().sendUndo, nullptr);
  EXPECT_FALSE(w.app().showSendUndo);
}

// The bar's own timer asks for the redraws that count it down: nothing else needs to draw the window.
TEST(SendUndoBar, ItsTimerRedrawsTheWindow) {
  MainWindow w;
  pendingSend(w, "s");
  w.render();
  const int before = w.shell().windows.empty() ? 0 : w.shell().windows.front()->invalidations;
  ASSERT_FALSE(w.shell().windows.empty());
  QTRY_VERIFY(w.shell().windows.front()->invalidations > before);
}

TEST(SendUndoBar, UndoAsksTheLogicWhichChecksTheDeadline) {
  MainWindow w;
  const auto pending = pendingSend(w, "s");
  w.render();
  w.click(w.main().sendUndoBar()->undoButton());
  EXPECT_EQ(w.app().sendUndo, nullptr);
  EXPECT_EQ(w.app().status, "已撤销发送");
  EXPECT_TRUE(pending->undone);
  ASSERT_NE(w.app().compose, nullptr);
  EXPECT_EQ(w.app().compose->subject, "s");
  EXPECT_FALSE(w.main().sendUndoBar()->isVisible());

  // Pressed past the deadline before any redraw ended the bar: the logic refuses.
  pendingSend(w, "late");
  w.render();
  ui::SendUndoBar* bar = w.main().sendUndoBar();
  w.shell().advance(std::chrono::seconds(6));
  QTest::mouseClick(bar->undoButton(), Qt::LeftButton);
  EXPECT_EQ(w.app().status, "已在发送，无法撤销");
}

TEST(SendUndoBar, StandsAboveTheMoveUndoBar) {
  MainWindow w;
  pendingSend(w, "sent");
  w.app().offerUndo(message("u1", 1, "moved"), "inbox", "archive");
  w.render();
  ui::SendUndoBar* send = w.main().sendUndoBar();
  ui::UndoBar* move = w.main().undoBar();
  ASSERT_TRUE(send->isVisible());
  ASSERT_TRUE(move->isVisible());
  EXPECT_LT(send->mapTo(&w.window(), QPoint()).y(), move->mapTo(&w.window(), QPoint()).y());
  // The send bar's thin strip has a smaller button: 11 px text, padding 3 and 8; the move bar keeps the kit's.
  const QFontMetrics small(ui::fontAt(11));
  EXPECT_EQ(send->undoButton()->fontSize(), 11);
  EXPECT_EQ(send->undoButton()->height(), small.height() + 6);
  EXPECT_EQ(send->undoButton()->width(), small.horizontalAdvance(QStringLiteral("撤销")) + 16);
  EXPECT_EQ(move->undoButton()->fontSize(), ui::uiStyle().textButton.fontSize);
  EXPECT_GT(move->undoButton()->height(), send->undoButton()->height());
}

}  // namespace
