// Real frameless windows of the Qt shell: the caption follows every window-state change, restoring keeps a
// maximised window maximised, the dark background is applied, and "follow the system" follows it.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/app.h"
#include "ui/main_view.h"
#include "ui/qt_shell.h"
#include "ui/root_view.h"
#include "ui/window_controls.h"
#include "ui_wait.h"

namespace {

using ui_testing::runLoopUntil;

// A demo App in a Qt shell whose main window hosts the real root view, shown and drawn once.
struct LiveWindow {
  LiveWindow() {
    shell.setViews([this](app::WindowRole, ui::FramelessWindow* w) -> QWidget* { return new ui::RootView(*app, w); },
                   [](QWidget* view) -> std::function<void()> {
                     auto* root = static_cast<ui::RootView*>(view);
                     return [root] { root->render(); };
                   });
  }
  ~LiveWindow() {
    for (ui::FramelessWindow* w : shell.windows()) delete w;
  }
  void start() {
    app->onReady();
    window = shell.windows().front();
    EXPECT_TRUE(runLoopUntil([&] { return window->isVisible() && window->renders() > 0; }));
  }
  // The main window's maximise/restore button as last drawn.
  [[nodiscard]] const ui::CaptionButton* maximizeButton() const {
    for (const ui::CaptionButton* b : window->findChild<ui::RootView*>()->mainView()->caption()->buttons()) {
      if (b->spec().isMaximize) return b;
    }
    return nullptr;
  }
  [[nodiscard]] bool maximizeShows(const char* icon) const {
    const ui::CaptionButton* b = maximizeButton();
    return b && b->spec().icon == QLatin1String(icon);
  }

  ui::QtShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, true);
  ui::FramelessWindow* window = nullptr;
};

TEST(WindowState, TheMaximizeButtonFollowsChangesItDidNotMake) {
  LiveWindow live;
  live.start();
  ASSERT_TRUE(live.maximizeShows("square"));
  // As the keyboard, a snap or the system's double-click would: the window changes state by itself.
  live.window->showMaximized();
  ASSERT_TRUE(runLoopUntil([&] { return live.maximizeShows("copy"); }));
  EXPECT_EQ(live.maximizeButton()->toolTip(), QStringLiteral("还原"));
  live.window->showNormal();
  ASSERT_TRUE(runLoopUntil([&] { return live.maximizeShows("square"); }));
  EXPECT_EQ(live.maximizeButton()->toolTip(), QStringLiteral("最大化"));
}

TEST(WindowState, RestoringFromMinimisedReturnsToThePreviousState) {
  LiveWindow live;
  live.start();
  for (bool maximized : {true, false}) {
    SCOPED_TRACE(maximized ? "maximised before" : "normal before");
    live.window->setWindowState(maximized ? Qt::WindowMaximized : Qt::WindowNoState);
    live.app->win->minimize();
    ASSERT_TRUE(live.app->win->isMinimized());
    live.app->win->restore();
    EXPECT_FALSE(live.app->win->isMinimized());
    EXPECT_EQ(live.app->win->isMaximized(), maximized);
  }
}

TEST(WindowState, TheDarkBackgroundIsApplied) {
  ui::QtShell shell;
  shell.setThemeSource("dark");
  // No views: the window's own background is all there is.
  auto window = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  ui::FramelessWindow* frameless = shell.windows().back();
  EXPECT_EQ(frameless->palette().color(QPalette::Window), QColor(0x16, 0x17, 0x19));
  shell.setThemeSource("light");
  EXPECT_EQ(frameless->palette().color(QPalette::Window), QColor(0xfa, 0xfa, 0xf8));
  delete frameless;
}

// Qt 6.4 has no colour scheme: the system's switch to dark shows as a new application palette.
TEST(WindowState, FollowingTheSystemSwitchesWithItsPalette) {
  const QPalette original = QApplication::palette();
  LiveWindow live;
  live.app->themeMode = 0;
  live.start();
  ASSERT_FALSE(live.shell.systemIsDark());
  EXPECT_EQ(live.window->palette().color(QPalette::Window), QColor(0xfa, 0xfa, 0xf8));

  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  QApplication::setPalette(dark);
  EXPECT_TRUE(live.shell.systemIsDark());
  EXPECT_TRUE(runLoopUntil([&] { return live.window->palette().color(QPalette::Window) == QColor(0x16, 0x17, 0x19); }));

  QApplication::setPalette(original);
  EXPECT_FALSE(live.shell.systemIsDark());
  EXPECT_TRUE(runLoopUntil([&] { return live.window->palette().color(QPalette::Window) == QColor(0xfa, 0xfa, 0xf8); }));
}

}  // namespace
