// The sidebar and the window around it: sizes, texts, status dot, outbox line, account menu, banner,
// and what its controls do to the App.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSplitter>

#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_menu.h"
#include "ui/list_models.h"
#include "ui/setup_view.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::near;

TEST(MainWindowLayout, SplitsAndSidebarSizes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MainWindow w(true, dark);
    EXPECT_EQ(w.sidebar().width(), 210);
    EXPECT_EQ(w.list().width(), 330);
    const ui::SidebarView& s = w.sidebar();
    EXPECT_EQ(s.findChild<QLabel*>()->size(), QSize(26, 26));  // the logo comes first
    EXPECT_EQ(s.searchField()->placeholderText(), "搜索邮件");
    // Search row padding (12, 12, 8, 12): the field ends 12 from the sidebar's border.
    const QRect field = s.searchField()->geometry().translated(s.searchField()->parentWidget()->pos());
    EXPECT_EQ(field.right(), 210 - 1 - 1 - 12);
    // The compose button fills the width inside padding (4, 12, 10, 12).
    EXPECT_EQ(s.composeButton()->width(), 210 - 1 - 24);
    EXPECT_EQ(s.composeButton()->text(), "写邮件");
    EXPECT_EQ(s.statusDot()->size(), QSize(7, 7));
    // The sidebar's own background: SurfaceHover in light, #1a1b1e in dark; the border 1 at the right.
    const QColor bg = dark ? QColor(0x1a, 0x1b, 0x1e) : w.theme().SurfaceHover;
    EXPECT_TRUE(near(w.pixel(&w.sidebar(), {100, 300 + 250}), bg)) << w.pixel(&w.sidebar(), {100, 550}).name().toStdString();
    EXPECT_TRUE(near(w.pixel(&w.sidebar(), {209, 300}), w.theme().Border));
  }
}

TEST(MainWindowLayout, SplitWidthsAreBoundBothWays) {
  MainWindow w;
  w.app().sidebarWidth = 260;
  w.app().listWidth = 360;
  w.render();
  EXPECT_EQ(w.sidebar().width(), 260);
  EXPECT_EQ(w.list().width(), 360);
  QSplitter* outer = w.main().outerSplit();
  outer->setSizes({230, outer->width() - 231});
  Q_EMIT outer->splitterMoved(230, 1);
  EXPECT_EQ(w.app().sidebarWidth, 230.0F);
}

struct StatusCase {
  const char* name;
  std::string status;
  bool syncing;
  QColor ui::Theme::*dot;
  QString text;
};

TEST(Sidebar, StatusDotTextAndSpinner) {
  const std::vector<StatusCase> cases{
      {"synced", "已同步", false, &ui::Theme::Success, "已同步"},
      {"already-prefix", "已更新星标", false, &ui::Theme::Success, "已更新星标"},
      {"just-now", "刚刚同步", false, &ui::Theme::Success, "刚刚同步"},
      {"other", "同步失败", false, &ui::Theme::TextMuted, "同步失败"},
      {"empty", "", false, &ui::Theme::TextMuted, ""},
      {"yi-not-first", "未已同步", false, &ui::Theme::TextMuted, "未已同步"},
      {"syncing-wins", "已同步", true, &ui::Theme::Warning, "正在同步…"},
  };
  MainWindow w;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    w.app().status = c.status;
    w.app().syncing = c.syncing;
    w.render();
    const QColor expected = w.theme().*(c.dot);
    EXPECT_EQ(w.sidebar().statusDot()->color(), expected);
    EXPECT_TRUE(near(w.pixel(w.sidebar().statusDot(), {3, 3}), expected));
    EXPECT_EQ(w.sidebar().statusText()->text(), c.text);
    EXPECT_EQ(w.sidebar().syncButton()->spinning(), c.syncing);
  }
}

TEST(Sidebar, SyncAndSettingsButtons) {
  MainWindow w;
  ui::IconButton* sync = w.sidebar().syncButton();
  EXPECT_EQ(sync->accessibleName(), "同步");
  EXPECT_EQ(sync->toolTip(), "同步邮件");
  EXPECT_EQ(sync->iconName(), "refresh-cw");
  ui::IconButton* settings = w.sidebar().settingsButton();
  EXPECT_EQ(settings->accessibleName(), "账户设置");
  EXPECT_EQ(settings->toolTip(), "账户设置");

  w.click(sync);
  EXPECT_TRUE(w.app().syncing);  // the demo sync runs on a timer
  EXPECT_TRUE(sync->spinning());
  EXPECT_EQ(w.sidebar().statusText()->text(), "正在同步…");

  w.click(settings);
  ASSERT_NE(w.app().setup, nullptr);
  EXPECT_EQ(w.app().setup->mode, app::SetupMode::Settings);
  EXPECT_TRUE(w.root().setupView()->isVisibleTo(&w.root()));
}

TEST(Sidebar, OutboxLineFollowsTheCount) {
  MainWindow w;
  EXPECT_FALSE(w.sidebar().outboxLine()->isVisibleTo(&w.sidebar()));
  w.app().outboxCount = 1;
  w.render();
  EXPECT_TRUE(w.sidebar().outboxLine()->isVisibleTo(&w.sidebar()));
  EXPECT_EQ(w.sidebar().outboxText()->text(), "发件箱 1 封待发送");
  EXPECT_EQ(w.sidebar().retryButton()->text(), "重试");
  w.app().outboxCount = 12;
  w.render();
  EXPECT_EQ(w.sidebar().outboxText()->text(), "发件箱 12 封待发送");
  w.app().outboxCount = 0;
  w.render();
  EXPECT_FALSE(w.sidebar().outboxLine()->isVisibleTo(&w.sidebar()));
}

TEST(Sidebar, ComposeButtonOpensCompose) {
  MainWindow w;
  ASSERT_EQ(w.app().compose, nullptr);
  w.click(w.sidebar().composeButton());
  EXPECT_NE(w.app().compose, nullptr);
}

struct AccountCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> accounts;  // ID, e-mail; the name is "Name <ID>"
  std::string active;
  QString title;
  QString subtitle;
  QStringList items;  // menu texts, "*" marks the checked radio item
};

TEST(AccountHeader, TitleSubtitleAndMenu) {
  const std::vector<AccountCase> cases{
      {"none", {}, "", "添加账户", "连接你的邮箱", {"添加账户…"}},
      {"active", {{"a", "a@x.cn"}, {"b", "b@y.cn"}}, "b", "Name b", "b@y.cn", {"a@x.cn", "b@y.cn*", "添加账户…"}},
      {"unknown-active", {{"a", "a@x.cn"}, {"b", "b@y.cn"}}, "zz", "Name a", "a@x.cn", {"a@x.cn", "b@y.cn", "添加账户…"}},
      {"hostile", {{"h", "<b>x</b>&<img src=y>@z.cn"}}, "h", "Name h", "<b>x</b>&<img src=y>@z.cn",
       {"<b>x</b>&<img src=y>@z.cn*", "添加账户…"}},
  };
  MainWindow w(false);
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    w.app().accounts.clear();
    for (const auto& [id, email] : c.accounts) {
      app::Account a;
      a.ID = id;
      a.Name = "Name " + id;
      a.Email = email;
      w.app().accounts.push_back(a);
    }
    w.app().activeAccount = c.active;
    w.render();
    ui::AccountHeader* header = w.sidebar().accountHeader();
    EXPECT_EQ(header->title(), c.title);
    EXPECT_EQ(header->subtitle(), c.subtitle);
    QStringList items;
    for (QAction* action : header->menu()->actions()) {
      // Menu texts are plain: "&" is doubled so that it shows as typed.
      items << action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) + (action->isChecked() ? "*" : "");
    }
    EXPECT_EQ(items, c.items);
  }
}

TEST(AccountHeader, MenuOpenStateAndItems) {
  MainWindow w;
  ui::AccountHeader* header = w.sidebar().accountHeader();
  EXPECT_EQ(header->initials(), "P");  // "Personal"
  w.click(header->trigger());
  EXPECT_TRUE(header->menu()->isVisible());
  EXPECT_TRUE(w.app().accountMenu);
  EXPECT_EQ(header->menu()->width(), 250);
  // An unchanged redraw keeps the menu open.
  w.render();
  EXPECT_TRUE(header->menu()->isVisible());
  // "添加账户…" opens a new, empty setup.
  header->menu()->actions().back()->trigger();
  header->menu()->hide();
  w.render();
  EXPECT_FALSE(w.app().accountMenu);
  ASSERT_NE(w.app().setup, nullptr);
  EXPECT_EQ(w.app().setup->mode, app::SetupMode::AddAccount);
  EXPECT_EQ(w.app().setup->step, 0);
}

TEST(Sidebar, FolderListPicksAndBadges) {
  MainWindow w;
  QListView* folders = w.sidebar().folderList();
  const ui::FolderModel& model = w.sidebar().folderModel();
  ASSERT_GT(model.rowCount(), 2);
  EXPECT_EQ(folders->currentIndex().row(), model.rowOf("inbox"));
  const int sent = model.rowOf("sent");
  ASSERT_GE(sent, 0);
  w.click(folders->viewport(), folders->visualRect(model.index(sent)).center());
  EXPECT_EQ(w.app().folder, "sent");
  EXPECT_EQ(w.list().title(), "已发送");

  // A badge sits at the right end of a row with unread mail and nowhere on a row without.
  w.app().folders[0].Unread = 7;
  w.app().folders[1].Unread = 0;
  w.render();
  auto badgePixels = [&](int row) {
    const QRect r = folders->visualRect(model.index(row));
    const QImage image = folders->viewport()->grab(QRect(r.right() - 40, r.top(), 36, r.height())).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) count += near(image.pixelColor(x, y), w.theme().Border, 2) ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(badgePixels(0), 50);
  EXPECT_EQ(badgePixels(1), 0);
}

TEST(Sidebar, HostileFolderNamesStayPlain) {
  MainWindow w;
  w.app().folders[0].Name = "<b>bold</b> & <img src=x>";
  w.render();
  EXPECT_EQ(w.sidebar().folderModel().data(w.sidebar().folderModel().index(0), Qt::DisplayRole).toString(),
            "<b>bold</b> & <img src=x>");
  EXPECT_EQ(w.list().title(), "<b>bold</b> & <img src=x>");
}

TEST(ErrorBanner, ShowsErrAsPlainTextAndDismisses) {
  for (const bool dark : {false, true}) {
    MainWindow w(true, dark);
    EXPECT_FALSE(w.main().banner()->isVisibleTo(&w.main()));
    const std::string hostile = "连接失败：<b>服务器</b> & <img src=http://x/y.png> 拒绝了登录";
    w.app().err = hostile;
    w.render();
    ui::BannerRow* banner = w.main().banner();
    ASSERT_TRUE(banner->isVisibleTo(&w.main()));
    EXPECT_EQ(banner->text().toStdString(), hostile);
    EXPECT_EQ(banner->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner->button()->text(), "知道了");
    // Background RGBA (214, 69, 69, 26) over the window background.
    const QColor under = w.theme().Background;
    const auto blend = [](int fg, int bg) { return (fg * 26 + bg * (255 - 26)) / 255; };
    const QColor expected(blend(214, under.red()), blend(69, under.green()), blend(69, under.blue()));
    const QColor drawn = w.pixel(&w.window(), banner->mapTo(&w.window(), QPoint(2, 2)));
    EXPECT_TRUE(near(drawn, expected, 4)) << drawn.name().toStdString();
    w.click(banner->button());
    EXPECT_TRUE(w.app().err.empty());
    EXPECT_FALSE(w.main().banner()->isVisibleTo(&w.main()));
  }
}

TEST(DragAreas, EmptyPartsDragControlsDoNot) {
  MainWindow w;
  ui::DragArea* drag = w.sidebar().dragArea();
  ui::SidebarView& s = w.sidebar();
  auto at = [&](QWidget* child) { return child->mapTo(&s, child->rect().center()); };
  EXPECT_TRUE(drag->dragsAt(at(s.statusText())));
  EXPECT_TRUE(drag->dragsAt({s.width() / 2, 4}));  // above the search field
  EXPECT_FALSE(drag->dragsAt(at(s.searchField())));
  EXPECT_FALSE(drag->dragsAt(at(s.composeButton())));
  EXPECT_FALSE(drag->dragsAt(at(s.syncButton())));
  EXPECT_FALSE(drag->dragsAt(at(s.folderList())));
  EXPECT_FALSE(drag->dragsAt(at(s.accountHeader()->trigger())));
}

}  // namespace
