// Caption buttons: which appear, their icons, labels and hover colours, and what a click does.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QApplication>
#include <QImage>

#include "app/app.h"
#include "support/fake_shell.h"
#include "ui/icons.h"
#include "ui/window_controls.h"

namespace {

// Reduces each spec to its icon and tooltip, in order, so a whole row of buttons compares with one
// EXPECT_EQ.
std::vector<std::pair<QString, QString>> iconsAndTips(const std::vector<ui::CaptionButtonSpec>& specs) {
  std::vector<std::pair<QString, QString>> out;
  for (const auto& s : specs) out.emplace_back(s.icon, s.tooltip);
  return out;
}

// A non-null action; passing nullptr in its place drops that button from the row.
const auto noop = [] {};

// The middle button follows the maximised flag: "square"/"最大化" when false, "copy"/"还原" when true;
// minimise stays first and close last.
TEST(CaptionButtons, NormalAndMaximised) {
  using Pairs = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(iconsAndTips(ui::captionButtons(false, noop, noop, noop)),
            (Pairs{{"minus", "最小化"}, {"square", "最大化"}, {"x", "关闭"}}));
  EXPECT_EQ(iconsAndTips(ui::captionButtons(true, noop, noop, noop)),
            (Pairs{{"minus", "最小化"}, {"copy", "还原"}, {"x", "关闭"}}));
  // Only the buttons whose action exists.
  EXPECT_EQ(iconsAndTips(ui::captionButtons(true, nullptr, nullptr, noop)), (Pairs{{"x", "关闭"}}));
  EXPECT_EQ(iconsAndTips(ui::captionButtons(false, noop, nullptr, nullptr)), (Pairs{{"minus", "最小化"}}));
  // With all three actions given, index 1 is maximise and index 2 is close, and only those carry
  // the matching flag.
  const auto specs = ui::captionButtons(false, noop, noop, noop);
  EXPECT_TRUE(specs[1].isMaximize);
  EXPECT_TRUE(specs[2].isClose);
  EXPECT_FALSE(specs[0].isClose || specs[0].isMaximize);
}

TEST(CaptionStrip, FollowsTheWindowState) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, true);
  a->onReady();
  shell.drain();
  auto* win = static_cast<testing_support::FakeWindow*>(a->win.get());
  const ui::Theme theme = ui::ostraTheme(false);

  // The strip renders from chrome built off the app and its window, so each click is followed by a
  // fresh render before the icons are read again.
  ui::CaptionStrip strip(nullptr);
  strip.render(ui::chromeFor(*a, a->win), theme);
  auto buttons = strip.buttons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[1]->spec().icon, "square");
  EXPECT_EQ(buttons[1]->toolTip(), "最大化");
  EXPECT_EQ(buttons[1]->accessibleName(), "最大化");
  EXPECT_EQ(buttons[1]->size(), QSize(46, 30));
  EXPECT_TRUE(buttons[1]->property("ostraMaximizeButton").toBool());

  // The maximise click reaches the fake window, and a second click restores it, bringing "square"
  // back.
  buttons[1]->click();
  EXPECT_TRUE(win->maximized);
  strip.render(ui::chromeFor(*a, a->win), theme);
  buttons = strip.buttons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[1]->spec().icon, "copy");
  EXPECT_EQ(buttons[1]->toolTip(), "还原");

  buttons[1]->click();
  strip.render(ui::chromeFor(*a, a->win), theme);
  EXPECT_EQ(strip.buttons()[1]->spec().icon, "square");

  // Minimise and close act through the same chrome and set the fake window's flags.
  strip.buttons()[0]->click();
  strip.buttons()[2]->click();
  EXPECT_TRUE(win->minimized);
  EXPECT_TRUE(win->closed);
}

TEST(CaptionStrip, WithoutWindowUsesCapturedChromeAndHidesWithoutClose) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, true);
  int closes = 0;
  // Maximised with no minimise action: two buttons, restore ("copy") then close, whose action
  // counts clicks.
  a->chrome = {true, nullptr, [] {}, [&closes] { ++closes; }};
  ui::CaptionStrip strip(nullptr);
  strip.render(ui::chromeFor(*a, nullptr), ui::ostraTheme(false));
  const auto buttons = strip.buttons();
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0]->spec().icon, "copy");
  buttons[1]->click();
  EXPECT_EQ(closes, 1);

  // Empty chrome has no close action, so the strip hides itself instead of showing buttons.
  a->chrome = {};
  strip.render(ui::chromeFor(*a, nullptr), ui::ostraTheme(false));
  EXPECT_TRUE(strip.isHidden());
}

// Pixels much lighter than the red background: the antialiased white strokes of the icon.
int whitishPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // The hover red 0xc4,0x2b,0x1c fails the red > 0xd0 test, so only the light stroke pixels
      // are counted.
      n += c.green() > 0xa0 && c.blue() > 0xa0 && c.red() > 0xd0;
    }
  }
  return n;
}

TEST(CaptionButton, HoverColoursInBothVariants) {
  for (bool dark : {false, true}) {
    const ui::Theme theme = ui::ostraTheme(dark);
    ui::CaptionButton close({"x", "关闭", true, false, noop}, nullptr);
    ui::CaptionButton max({"square", "最大化", false, true, noop}, nullptr);
    close.setTheme(theme);
    max.setTheme(theme);
    EXPECT_EQ(close.backgroundColor(), QColor(Qt::transparent));
    EXPECT_EQ(close.iconColor(), theme.TextMuted);
    EXPECT_EQ(max.iconColor(), theme.TextMuted);

    // Hover is triggered by sending the enter event straight to each button, without moving a real
    // pointer.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&close, &enter);
    QApplication::sendEvent(&max, &enter);
    // The close hover is a fixed red in both themes, while maximise takes the theme's
    // SurfaceHover.
    EXPECT_EQ(close.backgroundColor(), QColor(0xc4, 0x2b, 0x1c));
    EXPECT_EQ(close.iconColor(), QColor(0xff, 0xff, 0xff));
    EXPECT_EQ(max.backgroundColor(), theme.SurfaceHover);
    EXPECT_EQ(max.iconColor(), theme.Text);
    // The painted close button: red background and a white cross.
    const QImage img = close.grab().toImage();
    // At x = 3, mid-height, the pixel lies clear of the cross and shows the background.
    EXPECT_EQ(img.pixelColor(3, img.height() / 2), QColor(0xc4, 0x2b, 0x1c));
    EXPECT_GT(whitishPixels(img), 4);

    // A Leave event returns the close button to its transparent background.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&close, &leave);
    EXPECT_EQ(close.backgroundColor(), QColor(Qt::transparent));
  }
}

}  // namespace
