// The root view shows the setup screen or the main window, and the main window shows the App's state.
#include <gtest/gtest.h>

#include <QListView>
#include <QStackedLayout>

#include "app/app.h"
#include "support/fake_shell.h"
#include "ui/list_models.h"
#include "ui/message_list_view.h"
#include "ui/sidebar_view.h"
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
  ASSERT_EQ(main->sidebar()->folderModel().rowCount(), 6);
  EXPECT_EQ(main->sidebar()->folderModel().folderAt(0).Name, "收件箱");
  EXPECT_EQ(main->sidebar()->folderModel().folderAt(5).Name, "废纸篓");
  EXPECT_EQ(main->messageList()->list()->rows().rowCount(), static_cast<int>(a->displayedMessages().size()));
  EXPECT_EQ(main->messageList()->list()->rows().rowCount(), 8);  // one row per conversation of the inbox, no draft
  EXPECT_EQ(main->caption()->buttons().size(), 3u);
  EXPECT_EQ(window.palette().color(QPalette::Window), ui::ostraTheme(false).Background);

  // Switching the theme mode re-themes the window at the next render.
  a->themeMode = 2;
  a->applyTheme();
  root.render();
  EXPECT_EQ(window.palette().color(QPalette::Window), ui::ostraTheme(true).Background);
}

// A dark start paints dark from the first frame: showing the window renders the theme before any redraw
// was asked for, so no widget is painted in the toolkit's light palette first.
TEST(RootView, FirstShowIsAlreadyThemed) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, true);
  a->themeMode = 2;
  a->applyTheme();
  QWidget window;
  window.resize(800, 500);
  auto* root = new ui::RootView(*a, &window);
  root->resize(window.size());
  window.show();
  EXPECT_EQ(window.palette().color(QPalette::Window), ui::ostraTheme(true).Background);
  EXPECT_TRUE(root->mainView()->isVisibleTo(root));
}

// The list shows the displayed rows (not `messages`), and picking a row moves the cursor and the
// multi-selection onto that message, where it stays when new mail arrives above it.
TEST(RootView, ListShowsDisplayedRowsAndKeepsTheCursorOnItsMessage) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, true);
  a->threadView = false;
  QWidget window;
  window.resize(1000, 640);
  ui::RootView root(*a, &window);
  root.render();
  const ui::MainView* main = root.mainView();
  ASSERT_EQ(main->messageList()->list()->rows().rowCount(), 8);  // the demo draft lives in the drafts folder
  QListView* list = nullptr;
  for (QListView* view : main->findChildren<QListView*>()) {
    if (view->accessibleName() == QStringLiteral("邮件列表")) list = view;
  }
  ASSERT_NE(list, nullptr);
  list->setCurrentIndex(main->messageList()->list()->rows().index(2));
  const app::MessageKey picked = main->messageList()->list()->rows().rowAt(2).key;
  ASSERT_TRUE(a->cursor.has_value());
  EXPECT_EQ(a->keyOf(*a->selectedMessage()), picked);
  EXPECT_EQ(a->selectedIDs, (std::set<app::MessageKey>{*a->cursor}));

  std::vector<app::Message> fresh = a->messages;
  app::Message news = fresh.front();
  news.ID = "news";
  news.UID = 99;
  news.Date = shell.now();
  fresh.insert(fresh.begin(), news);
  a->replaceMessages(fresh, false);
  root.render();
  EXPECT_EQ(list->currentIndex().row(), 3);
  EXPECT_EQ(main->messageList()->list()->rows().rowAt(3).key, picked);
}

}  // namespace
