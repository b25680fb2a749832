// The widget kit: initials, spinner speed, buttons and their states, segmented control, switch, labels,
// flow layout and menus, each checked through what the user sees (geometry, pixels, accessible names).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTest>
#include <QVBoxLayout>

#include "color_probe.h"
#include "ui_wait.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_fade.h"
#include "ui/kit_layout.h"
#include "ui/kit_menu.h"

namespace {

using ui_testing::near;

// The cases pin the rules: Han text gives its first character; Latin text gives the upper-cased
// first letters of the first two words; apostrophes, quotes, angle brackets and spaces split
// words, so "<b>x</b>" reads as b, x, b and gives "BX"; text with no letter or digit gives "?"; a
// character outside the BMP stays whole; a leading digit counts ("3M Support" gives "3S").
TEST(Kit, AvatarInitials) {
  const std::vector<std::pair<QString, QString>> cases{
      {"王芳", "王"},
      {"  李 伟", "李"},
      {"Li Wei", "LW"},
      {"alice", "A"},
      {"alice bob carol", "AB"},
      {"Ostra Mail Team", "OM"},
      {"o'brien", "OB"},  // the apostrophe starts a new word
      {"\"Build\" <bot@example.com>", "BB"},
      {"<b>x</b>", "BX"},
      {"", "?"},
      {"  ", "?"},
      {"!!!", "?"},
      {QString::fromUcs4(U"\U00020000abc"), QString::fromUcs4(U"\U00020000")},  // CJK beyond the BMP
      {"Émile Zola", "ÉZ"},
      {"3M Support", "3S"},
      {"草稿", "草"},
  };
  for (const auto& [name, initials] : cases) EXPECT_EQ(ui::avatarInitials(name), initials) << name.toStdString();
}

// spinAngle(ms, period) maps the time within each period onto 0–360 degrees: 250 of 1000 ms is a
// quarter turn, 90; 999 gives 999 / 1000 × 360 = 359.64; 1000 and 1250 wrap back to 0 and 90. A
// zero period returns 0 instead of dividing by zero.
TEST(Kit, SpinnerTurnsOncePerSecond) {
  const std::vector<std::pair<qint64, double>> cases{{0, 0}, {250, 90}, {500, 180}, {999, 359.64}, {1000, 0}, {1250, 90}};
  for (const auto& [ms, degrees] : cases) EXPECT_NEAR(ui::spinAngle(ms, 1000), degrees, 0.01) << ms;
  EXPECT_EQ(ui::spinAngle(500, 0), 0);
}

// Puts the widget under test into a layout of a shown top-level window and waits until it is
// exposed, so geometry and grab() reflect a real layout. The layout reparents the child, so the
// window deletes it when the Host goes out of scope.
struct Host {
  QWidget window;
  explicit Host(QWidget* child) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(child);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
  }
};

// Samples the horizontal middle, two logical pixels below the top edge, scaled by the grab's
// device pixel ratio so the same spot is read on high-DPI screens.
QColor centre(QWidget* w) {
  const QImage image = w->grab().toImage();
  return image.pixelColor(image.width() / 2, 2 * static_cast<int>(image.devicePixelRatio()));
}

TEST(Kit, IconButtonNamesSizeAndHover) {
  const ui::Theme theme = ui::ostraTheme(false);
  auto* button = new ui::IconButton("star", "切换星标", {26, 26, 14, 5}, nullptr);
  button->setTheme(theme);
  Host host(button);
  EXPECT_EQ(button->accessibleName(), "切换星标");
  EXPECT_EQ(button->toolTip(), "切换星标");
  // The first two numbers of the size spec are the button's fixed width and height.
  EXPECT_EQ(button->size(), QSize(26, 26));
  // The first argument of setLabels becomes the accessible name.
  button->setLabels("星标", "切换星标");
  EXPECT_EQ(button->accessibleName(), "星标");
  EXPECT_EQ(button->iconColor(), theme.TextMuted);
  // A synthetic enter event is enough to switch the hover state: the icon goes from TextMuted to
  // Text and the background to SurfaceHover; a Leave event then drops the background to full
  // transparency.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(button, &enter);
  EXPECT_EQ(button->iconColor(), theme.Text);
  EXPECT_TRUE(near(centre(button), theme.SurfaceHover));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_EQ(button->backgroundColor().alpha(), 0);
  int clicks = 0;
  QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
  // A mouse click and Space on the focused button must each emit clicked once, hence two.
  QTest::mouseClick(button, Qt::LeftButton);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(clicks, 2);
}

TEST(Kit, PrimaryButtonBusyState) {
  // Runs in both themes, since the idle and busy colours come from each theme's Accent and
  // InactiveAccent.
  for (const bool dark : {false, true}) {
    const ui::Theme theme = ui::ostraTheme(dark);
    auto* button = new ui::PrimaryButton("send", "发送", nullptr);
    button->setTheme(theme);
    Host host(button);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_TRUE(near(centre(button), theme.Accent));
    // Busy disables the button, so the click below is swallowed; the busy text also becomes the
    // accessible name, and setBusy(false) restores "发送" without the caller passing it again.
    button->setBusy(true, "发送中…");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), "发送中…");
    EXPECT_EQ(button->accessibleName(), "发送中…");
    EXPECT_TRUE(near(centre(button), theme.InactiveAccent));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    button->setBusy(false);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), "发送");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
  }
}

TEST(Kit, SegmentedControlReportsOnlyUserPicks) {
  auto* control = new ui::SegmentedControl({"全部", "未读", "星标", "附件"}, nullptr);
  control->setTheme(ui::ostraTheme(false));
  Host host(control);
  QSignalSpy changed(control, &ui::SegmentedControl::changed);
  // setCurrent changes the pick silently; only a user click emits changed, carrying the clicked
  // segment's index.
  control->setCurrent(2);
  EXPECT_EQ(control->current(), 2);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseClick(control->segment(1), Qt::LeftButton);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toInt(), 1);
  control->setCurrent(9);  // outside the options: nothing is shown as picked
  EXPECT_EQ(control->current(), -1);
  EXPECT_EQ(control->segment(3)->accessibleName(), "附件");
}

TEST(Kit, SwitchTrack) {
  const ui::Theme theme = ui::ostraTheme(true);
  auto* toggle = new ui::Switch("自动加载图片", nullptr);
  toggle->setTheme(theme);
  Host host(toggle);
  // The track colour shows the state: Border while off, Accent once a click has turned it on.
  EXPECT_EQ(toggle->trackColor(), theme.Border);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(toggle->trackColor(), theme.Accent);
  EXPECT_EQ(toggle->accessibleName(), "自动加载图片");
}

TEST(Kit, ElidedLabelShowsHostileTextAsTyped) {
  auto* label = new ui::ElidedLabel(13, false, nullptr);
  Host host(label);
  label->setFixedWidth(400);
  const QString hostile = "<b>bold</b> & <img src=http://x/y.png>";
  label->setText(hostile);
  EXPECT_EQ(label->shownText(), hostile);
  EXPECT_EQ(label->accessibleName(), hostile);
  // While the full text fits in 400 px no tooltip is set; narrowing to 60 px elides it with U+2026
  // and only then adds a tooltip.
  EXPECT_TRUE(label->toolTip().isEmpty());
  label->setFixedWidth(60);
  EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
  // The tooltip shows the same characters: Qt would read the raw text as rich text (and load its image).
  QTextDocument tip;
  tip.setHtml(label->toolTip());
  EXPECT_EQ(tip.toPlainText(), hostile);
  EXPECT_NE(label->toolTip(), hostile);
}

TEST(Kit, FlowLayoutWraps) {
  QWidget box;
  auto* flow = new ui::FlowLayout(&box, 4, 6);
  std::vector<QWidget*> items;
  for (int i = 0; i < 5; ++i) {
    auto* item = new QWidget(&box);
    item->setFixedSize(50, 20);
    flow->addWidget(item);
    items.push_back(item);
  }
  flow->setGeometry(QRect(0, 0, 160, 100));  // three fit per line: 50+4+50+4+50 = 158
  // The third item starts at 50 + 4 + 50 + 4 = 108; a fourth would end at 108 + 50 + 4 + 50 = 212
  // > 160, so it wraps to x 0 on the next line, 20 + 6 = 26 down.
  EXPECT_EQ(items[2]->geometry(), QRect(108, 0, 50, 20));
  EXPECT_EQ(items[3]->geometry(), QRect(0, 26, 50, 20));
  // Two lines of 20 with one gap of 6 give 46; at width 50 each item takes its own line, so five
  // heights and four gaps give 124.
  EXPECT_EQ(flow->heightForWidth(160), 46);
  EXPECT_EQ(flow->heightForWidth(50), 5 * 20 + 4 * 6);
}

TEST(Kit, CentredColumnBoundsItsContent) {
  ui::CentredColumn column(300, nullptr);
  auto* content = new QWidget;
  column.setContent(content);
  column.resize(800, 100);
  column.show();
  // The content keeps its 300 px cap and is centred: (800 − 300) / 2 = 250. Once the column is
  // narrower than the cap, the content takes the whole width.
  EXPECT_EQ(content->geometry(), QRect(250, 0, 300, 100));
  column.resize(200, 100);
  EXPECT_EQ(content->geometry(), QRect(0, 0, 200, 100));
}

TEST(Kit, MenuItemsArePlainText) {
  ui::PopoverMenu menu(nullptr);
  int chosen = 0;
  // Triggering the radio adds 1 and the plain item, added last, adds 10, so 11 shows each of those
  // callbacks ran exactly once.
  QAction* radio = menu.addRadio("R&D <b>", true, [&] { ++chosen; });
  QAction* check = menu.addCheck("&Check", false, {});
  menu.addPlain("添加账户…", [&] { chosen += 10; });
  // "&" is doubled: it shows as typed and makes no mnemonic.
  EXPECT_EQ(radio->text(), "R&&D <b>");
  EXPECT_TRUE(QKeySequence::mnemonic(radio->text()).isEmpty());
  EXPECT_TRUE(QKeySequence::mnemonic(check->text()).isEmpty());
  EXPECT_TRUE(radio->isChecked());
  radio->trigger();
  menu.actions().back()->trigger();
  EXPECT_EQ(chosen, 11);
}

TEST(Kit, FocusRingIsVisible) {
  const ui::Theme theme = ui::ostraTheme(false);
  auto* button = new ui::IconButton("x", "关闭", {28, 26, 13, 5}, nullptr);
  button->setTheme(theme);
  Host host(button);
  // Focus only takes hold in the active window, so the window is activated before focus is cleared
  // and set.
  host.window.activateWindow();
  button->clearFocus();
  ASSERT_FALSE(button->hasFocus());
  const QImage before = button->grab().toImage();
  // TabFocusReason stands for keyboard navigation; the grab must then differ from the unfocused
  // one, so the focus ring is actually painted.
  button->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(button->hasFocus());
  const QImage after = button->grab().toImage();
  EXPECT_NE(before, after);
}

TEST(KitFade, ABackgroundMovesFromWhereItIsShown) {
  const QColor plain(0xff, 0xff, 0xff);
  const QColor hover(0xf2, 0xf2, 0xee);
  const QColor picked(0xe7, 0xef, 0xff);
  // Each step: at this time the target is this, and the colour shown is that.
  struct Step {
    qint64 at;
    QColor target;
    QColor shown;
    bool starts;
  };
  const std::vector<Step> steps{
      {0, plain, plain, false},                          // a new background shows its colour at once
      {40, plain, plain, false},                         // nothing asked, nothing moves
      {100, hover, plain, true},                         // a move starts from the colour shown
      {175, hover, QColor(0xf9, 0xf9, 0xf7), false},     // half way
      {175, picked, QColor(0xf9, 0xf9, 0xf7), true},     // turned round half way: no jump
      {250, picked, QColor(0xf0, 0xf4, 0xfb), false},    // half way from there
      {325, picked, picked, false},                      // there
      {900, picked, picked, false},
  };
  ui::ColorFade fade;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    // With a 150 ms duration, half way from ff,ff,ff to f2,f2,ee gives (255 + 242) / 2 = 248.5,
    // rounded to f9, and (255 + 238) / 2 = 246.5, rounded to f7. From there towards e7,ef,ff: (249
    // + 231) / 2 = f0, (249 + 239) / 2 = f4, (247 + 255) / 2 = fb.
    const QColor got = fade.step(s.target, s.at, 150);
    // name() gives #rrggbb, so the comparison covers the colour channels only.
    EXPECT_EQ(got.name(), s.shown.name());
    EXPECT_EQ(fade.started(), s.starts);
  }
}

TEST(KitFade, TileFadesOnHoverOnItsClock) {
  const ui::Theme theme = ui::ostraTheme(false);
  // The expectations below treat the tile's fade as lasting 150 ms, the same value passed to
  // fadeColor.
  auto* tile = new ui::FadingTile(8, 150, nullptr);
  tile->setFixedSize(120, 40);
  // now is declared before host, so Host, and the tile whose clock reads now, are destroyed first
  // and the captured reference stays valid.
  qint64 now = 5000;
  // The injected clock makes the fade depend only on now, which the test advances by hand; each
  // grab paints the colour for the current value.
  tile->fadeClock().setClock([&now] { return now; });
  tile->setColors(theme.Surface, theme.SurfaceHover, theme.Border);
  Host host(tile);
  auto middle = [&] { return tile->grab().toImage().pixelColor(60, 20); };
  EXPECT_EQ(middle(), theme.Surface);
  EXPECT_FALSE(tile->fadeClock().running());

  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(tile, &enter);
  EXPECT_TRUE(tile->hovered());
  EXPECT_EQ(middle(), theme.Surface) << "the move starts where the tile was";
  EXPECT_TRUE(tile->fadeClock().running()) << "frames tick while it moves";
  now += 75;
  EXPECT_EQ(middle(), ui::fadeColor(theme.Surface, theme.SurfaceHover, 75, 150));
  EXPECT_NE(middle(), theme.Surface);
  EXPECT_NE(middle(), theme.SurfaceHover);
  now += 75;
  EXPECT_EQ(middle(), theme.SurfaceHover);

  QEvent leave(QEvent::Leave);
  // Leaving starts the reverse move from the colour currently shown, SurfaceHover, and it reaches
  // Surface once another 150 ms have passed.
  QApplication::sendEvent(tile, &leave);
  EXPECT_FALSE(tile->hovered());
  EXPECT_EQ(middle(), theme.SurfaceHover);
  now += 150;
  EXPECT_EQ(middle(), theme.Surface);
  // The frames stop once nothing moves: the next tick finds the move over.
  EXPECT_TRUE(ui_testing::runLoopUntil([&] { return !tile->fadeClock().running(); }));
}

}  // namespace
