// The move-undo bar: its text (cut, plain), its end on the shell's clock, and "撤销".
#include <gtest/gtest.h>

#include <QLabel>

#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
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
