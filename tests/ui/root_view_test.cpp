// The root view shows the setup screen or the main window, and the main window shows the App's state.
#include <gtest/gtest.h>

#include <QStackedLayout>

#include "app/app.h"
#include "support/fake_shell.h"
#include "ui/list_models.h"
#include "ui/main_view.h"
#include "ui/root_view.h"
#include "ui/setup_view.h"
#include "ui/window_controls.h"

namespace {

TEST(RootView, SwitchesBetweenSetupAndMain) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, false);
  QWidget window;
  ui::RootView root(*a, &window);
  root.render();
  EXPECT_TRUE(root.setupView()->isVisibleTo(&root));
  EXPECT_FALSE(root.mainView()->isVisibleTo(&root));

  a->setup.reset();
  root.render();
  EXPECT_TRUE(root.mainView()->isVisibleTo(&root));
  EXPECT_FALSE(root.setupView()->isVisibleTo(&root));
}

TEST(RootView, DemoStateInTheMainWindow) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, true);
  a->onReady();
  shell.drain();
  QWidget window;
  window.resize(1000, 640);
  ui::RootView root(*a, &window);
  root.render();
  const ui::MainView* main = root.mainView();
  ASSERT_EQ(main->folderModel().rowCount(), 6);
  EXPECT_EQ(main->folderModel().folderAt(0).Name, "收件箱");
  EXPECT_EQ(main->folderModel().folderAt(5).Name, "废纸篓");
  EXPECT_EQ(main->messageModel().rowCount(), 9);
  EXPECT_EQ(main->caption()->buttons().size(), 3u);
  EXPECT_EQ(window.palette().color(QPalette::Window), ui::ostraTheme(false).Background);

  // Switching the theme mode re-themes the window at the next render.
  a->themeMode = 2;
  a->applyTheme();
  root.render();
  EXPECT_EQ(window.palette().color(QPalette::Window), ui::ostraTheme(true).Background);
}

TEST(ListTime, ShortForms) {
  const base::Time now = base::Time::fromUnix(1765800000, 8 * 3600);  // 2025-12-15 20:00 +08:00
  EXPECT_EQ(ui::shortListTime(now.add(-std::chrono::minutes(18)), now), "19:42");
  EXPECT_EQ(ui::shortListTime(now.add(-std::chrono::hours(24)), now), "昨天");
  EXPECT_EQ(ui::shortListTime(now.add(-std::chrono::hours(72)), now), "12月12日");
  EXPECT_EQ(ui::shortListTime(base::Time::fromUnix(1700000000, 8 * 3600), now), "2023/11/15");
  EXPECT_EQ(ui::shortListTime(base::Time(), now), "");
}

}  // namespace
