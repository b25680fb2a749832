// The main window as a user meets it on a real X server: real key presses from xdotool reach the
// shortcuts through the platform's keyboard map (Shift+3 included), the list has the focus at start,
// typing goes into the search field and Escape clears it, the caption drags the window (its buttons do
// not) and maximises on a double click and from its button; screenshots are kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <cstdio>

#include "app/app.h"
#include "ui/icons.h"
#include "ui/main_view.h"
#include "ui/message_list_view.h"
#include "ui/qt_shell.h"
#include "ui/root_view.h"
#include "ui/shortcuts.h"
#include "ui/sidebar_view.h"
#include "ui/window_controls.h"
#include "ui_wait.h"

namespace {

using ui_testing::runLoopUntil;

// Runs xdotool with args; true when it succeeded.
bool xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The client as main() builds it, in demo mode, in the theme asked for.
class RealWindow {
 public:
  explicit RealWindow(bool dark) {
    shell_.setViews(
        [this](app::WindowRole, ui::FramelessWindow* window) -> QWidget* {
          root_ = new ui::RootView(*app_, window);
          return root_;
        },
        [](QWidget* view) -> std::function<void()> {
          auto* root = static_cast<ui::RootView*>(view);
          return [root] { root->render(); };
        });
    app_ = app::newApp(shell_, true);
    app_->themeMode = dark ? 2 : 1;
    app_->onReady();
    app_->themeMode = dark ? 2 : 1;  // the accounts file of a fresh data directory has no say
    app_->applyTheme();
    ready_ = runLoopUntil([this] {
      return !shell_.windows().empty() && window()->isVisible() && window()->renders() > 0 && app_->startupSettled();
    });
    if (!ready_) return;
    wid_ = QString::number(window()->winId());
    ready_ = xdotool({"windowactivate", "--sync", wid_}) && runLoopUntil([this] { return window()->isActiveWindow(); });
  }
  ~RealWindow() { (void)shell_.shutdown(std::chrono::seconds(2)); }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] app::App& app() { return *app_; }
  [[nodiscard]] ui::FramelessWindow* window() { return shell_.windows().front(); }
  [[nodiscard]] ui::MainView& main() { return *root_->mainView(); }
  [[nodiscard]] const QString& wid() const { return wid_; }

  // Presses keys (xdotool names, e.g. "j", "shift+3", "slash") as the keyboard would.
  bool key(const QString& keys) { return xdotool({"key", "--clearmodifiers", keys}); }
  bool type(const QString& text) { return xdotool({"type", "--delay", "20", text}); }
  // Lets the events arrive and the redraw run.
  void settle() {
    (void)runLoopUntil([] { return false; }, 150);
  }

  void screenshot(const QString& name) {
    const QString dir = qEnvironmentVariable("OSTRA_ARTEFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(window()->grab().save(file, "PNG")) << file.toStdString();
  }

 private:
  ui::QtShell shell_;
  std::unique_ptr<app::App> app_;
  ui::RootView* root_ = nullptr;
  QString wid_;
  bool ready_ = false;
};

QShortcut* shortcutFor(ui::MainView& main, const QKeySequence& keys) {
  for (QShortcut* s : main.shortcuts()->shortcuts()) {
    if (s->key() == keys) return s;
  }
  return nullptr;
}

TEST(RealWindow, KeysFocusAndSearch) {
  RealWindow w(false);
  ASSERT_TRUE(w.ready());
  app::App& a = w.app();
  QWidget* list = w.main().messageList()->list();
  EXPECT_EQ(QApplication::focusWidget(), list);
  ASSERT_GE(a.displayedMessages().size(), 3u);
  const int start = a.selected;
  ASSERT_GE(start, 0);

  ASSERT_TRUE(w.key("j"));
  EXPECT_TRUE(runLoopUntil([&] { return a.selected == start + 1; }));
  ASSERT_TRUE(w.key("k"));
  EXPECT_TRUE(runLoopUntil([&] { return a.selected == start; }));

  const std::string shownID = a.shownMessage()->ID;
  const bool starred = a.shownMessage()->Starred;
  ASSERT_TRUE(w.key("s"));
  EXPECT_TRUE(runLoopUntil([&] { return a.shownMessage() && a.shownMessage()->Starred != starred; }));
  EXPECT_EQ(a.shownMessage()->ID, shownID);

  // E and Shift+3 reach their shortcuts from the real keys; the number sign is never asked for.
  QShortcut* archive = shortcutFor(w.main(), QKeySequence(Qt::Key_E));
  QShortcut* trash = shortcutFor(w.main(), QKeySequence(Qt::SHIFT | Qt::Key_3));
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(trash, nullptr);
  QSignalSpy archived(archive, &QShortcut::activated);
  QSignalSpy trashed(trash, &QShortcut::activated);
  QSignalSpy ambiguous(trash, &QShortcut::activatedAmbiguously);
  ASSERT_TRUE(w.key("e"));
  EXPECT_TRUE(runLoopUntil([&] { return archived.count() == 1; }));
  ASSERT_TRUE(w.key("shift+3"));
  EXPECT_TRUE(runLoopUntil([&] { return trashed.count() == 1; }));
  EXPECT_EQ(ambiguous.count(), 0);

  // "/" puts the focus into the search field; letters typed there are text, not shortcuts.
  QLineEdit* search = w.main().sidebar()->searchField();
  ASSERT_TRUE(w.key("slash"));
  EXPECT_TRUE(runLoopUntil([&] { return search->hasFocus(); }));
  const int before = a.selected;
  ASSERT_TRUE(w.type("jks"));
  EXPECT_TRUE(runLoopUntil([&] { return a.search == "jks"; }));
  EXPECT_EQ(search->text(), "jks");
  EXPECT_EQ(archived.count(), 1);
  (void)before;
  ASSERT_TRUE(w.key("Escape"));
  EXPECT_TRUE(runLoopUntil([&] { return a.search.empty() && search->text().isEmpty(); }));
  EXPECT_EQ(a.selected, 0);
}

TEST(RealWindow, CaptionMaximisesAndScreenshots) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    RealWindow w(dark);
    ASSERT_TRUE(w.ready());
    w.app().err = "无法连接服务器：连接超时";
    w.app().invalidate();
    w.settle();
    w.screenshot(dark ? "main-dark.png" : "main-light.png");
    // Two ticked rows bring the bulk bar.
    const std::vector<app::Message> rows = w.app().displayedMessages();
    ASSERT_GE(rows.size(), 2u);
    w.app().selectedIDs = {w.app().keyOf(rows[0]), w.app().keyOf(rows[1])};
    w.app().invalidate();
    w.settle();
    EXPECT_TRUE(w.main().messageList()->bulkBar()->isVisible());
    w.screenshot(dark ? "main-bulk-dark.png" : "main-bulk-light.png");

    // The maximise button, clicked with the real pointer.
    ui::CaptionButton* maximise = nullptr;
    for (ui::CaptionButton* b : w.main().caption()->buttons()) {
      if (b->spec().isMaximize) maximise = b;
    }
    ASSERT_NE(maximise, nullptr);
    const QPoint at = maximise->mapToGlobal(maximise->rect().center());
    // No --sync: the pointer may already stand there (the windows of both runs open at one place).
    ASSERT_TRUE(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    w.settle();
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(runLoopUntil([&] { return w.window()->isMaximized(); }));
    EXPECT_TRUE(runLoopUntil([&] {
      const auto buttons = w.main().caption()->buttons();
      return buttons.size() == 3 && buttons[1]->spec().tooltip == QStringLiteral("还原");
    }));
  }
}

// The window's top-left corner on the screen as the X server has it (Qt's idea follows the server's events).
QPoint windowCorner(RealWindow& w) { return w.window()->geometry().topLeft(); }

// A point of the caption strip with no control under it, in global coordinates.
QPoint emptyCaptionPoint(RealWindow& w) {
  ui::CaptionStrip* caption = w.main().caption();
  const QPoint local(caption->width() / 3, caption->height() / 2);
  EXPECT_EQ(caption->childAt(local), nullptr);
  return caption->mapToGlobal(local);
}

bool pointerTo(const QPoint& at) {
  return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

TEST(RealWindow, CaptionDragMovesTheWindowAndAControlDoesNot) {
  RealWindow w(false);
  ASSERT_TRUE(w.ready());
  ASSERT_FALSE(w.window()->isMaximized());
  w.settle();
  const QPoint before = windowCorner(w);
  // Towards the middle of the screen, so that no screen edge holds the window back.
  const QRect screen = w.window()->screen()->geometry();
  const QPoint delta(before.x() + w.window()->width() / 2 < screen.center().x() ? 90 : -90,
                     before.y() + w.window()->height() / 2 < screen.center().y() ? 60 : -60);

  // Press on the empty caption; a first step past the drag distance hands the move to the window manager,
  // which then moves the window with the pointer; let go.
  const QPoint grab = emptyCaptionPoint(w);
  const int step = QApplication::startDragDistance() + 2;
  const QPoint started = grab + QPoint(delta.x() > 0 ? step : -step, 0);
  ASSERT_TRUE(pointerTo(grab));
  w.settle();
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  w.settle();
  ASSERT_TRUE(pointerTo(started));
  w.settle();
  ASSERT_TRUE(pointerTo(started + delta / 2));
  w.settle();
  ASSERT_TRUE(pointerTo(started + delta));
  w.settle();
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(runLoopUntil([&] { return windowCorner(w) == before + delta; }, 5000))
      << "moved to " << windowCorner(w).x() << "," << windowCorner(w).y() << " from " << before.x() << ","
      << before.y();
  EXPECT_FALSE(w.window()->isMaximized());

  // The same gesture starting on a caption button is the button's: the window stays, and letting go away
  // from the button does not press it.
  const QPoint moved = windowCorner(w);
  ui::CaptionButton* minimise = w.main().caption()->buttons().front();
  ASSERT_EQ(minimise->spec().tooltip, QStringLiteral("最小化"));
  const QPoint onButton = minimise->mapToGlobal(minimise->rect().center());
  ASSERT_TRUE(pointerTo(onButton));
  w.settle();
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  w.settle();
  ASSERT_TRUE(pointerTo(onButton - delta));
  w.settle();
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  w.settle();
  w.settle();
  EXPECT_EQ(windowCorner(w), moved);
  EXPECT_FALSE(w.window()->isMinimized());
}

TEST(RealWindow, DoubleClickOnTheCaptionMaximisesAndRestores) {
  RealWindow w(false);
  ASSERT_TRUE(w.ready());
  ASSERT_FALSE(w.window()->isMaximized());
  const QPoint at = emptyCaptionPoint(w);
  ASSERT_TRUE(pointerTo(at));
  w.settle();
  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  EXPECT_TRUE(runLoopUntil([&] { return w.window()->isMaximized(); }, 5000));
  w.settle();
  // Maximised, the caption has moved with the window: find its empty part again.
  ASSERT_TRUE(pointerTo(emptyCaptionPoint(w)));
  w.settle();
  ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  EXPECT_TRUE(runLoopUntil([&] { return !w.window()->isMaximized(); }, 5000));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QString error;
  if (!ui::loadIconResources(&error)) {
    std::fprintf(stderr, "icons: %s\n", qPrintable(error));
    return 1;
  }
  QFont font = QApplication::font();
  font.setPixelSize(14);
  QApplication::setFont(font);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
