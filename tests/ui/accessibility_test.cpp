// The main window for assistive technology and the keyboard: every visible control has the name the
// window's texts give it, rows are named by subject, and Tab reaches every control.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <set>

#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
#include "ui/message_list_widget.h"
#include "ui/window_controls.h"

namespace {

using ui_testing::MainWindow;

// These roles count as controls a user can reach or operate. Other roles, such as static text, are
// left out of the result, but walk still visits their children.
bool interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ComboBox:
      return true;
    default:
      return false;
  }
}

// Collects the role and name of each visible control, depth first. A hidden or offscreen node cuts
// off its whole subtree, and the descent stops below depth 40, so a deep or looping tree cannot
// run away.
void walk(QAccessibleInterface* node, std::vector<std::pair<QAccessible::Role, QString>>& out, int depth = 0) {
  if (node == nullptr || depth > 40) return;
  const QAccessible::State state = node->state();
  if (state.invisible || state.offscreen) return;
  if (interactive(node->role())) out.emplace_back(node->role(), node->text(QAccessible::Name));
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), out, depth + 1);
}

TEST(Accessibility, EveryVisibleControlIsNamedByItsLabel) {
  MainWindow w;
  // The error and an outbox count of 2 make their controls appear, and their names are in the
  // allowed set below. Thread view is off, so list rows line up by index with displayedMessages,
  // which the loop at the end relies on.
  w.app().err = "无法连接服务器";
  w.app().outboxCount = 2;
  w.app().threadView = false;
  w.render();
  // Two ticked rows bring the bulk bar.
  ui::MessageListWidget* list = w.list().list();
  // The point 30 px inside each row's corner lands on the row. Ctrl on the second click keeps the
  // first row ticked while adding the second.
  w.click(list->viewport(), list->visualRect(list->rows().index(0)).topLeft() + QPoint(30, 30));
  w.click(list->viewport(), list->visualRect(list->rows().index(1)).topLeft() + QPoint(30, 30), Qt::ControlModifier);

  // Every name a control may carry on this screen. Folder names and the subjects of shown messages
  // are added below, and any other name fails the check.
  std::set<QString> labels{"搜索邮件", "写邮件", "邮箱", "邮件列表", "同步", "账户设置", "知道了", "重试",
                           "全部", "未读", "星标", "附件", "标记已读", "标记未读", "归档", "删除", "移动",
                           "取消选择", "发件箱 2 封待发送", "最小化", "最大化", "还原", "关闭", "Personal", "回复",
                           "全部回复", "转发", "邮件正文", "纯文本", "富文本", "显示图片", "打开附件", "保存附件", "快速回复",
                           "发送"};
  for (const app::Folder& f : w.app().folders) labels.insert(QString::fromStdString(f.Name));
  for (const app::Message& m : w.app().displayedMessages()) labels.insert(QString::fromStdString(m.Subject));

  std::vector<std::pair<QAccessible::Role, QString>> found;
  walk(QAccessible::queryAccessibleInterface(&w.window()), found);
  ASSERT_FALSE(found.empty());
  std::set<QString> names;
  // Each collected control needs a non-empty name from the allowed set. The set of names is kept
  // for the presence checks that follow.
  for (const auto& [role, name] : found) {
    EXPECT_FALSE(name.isEmpty()) << "role " << role;
    EXPECT_TRUE(labels.contains(name)) << name.toStdString();
    names.insert(name);
  }
  // The ones that must be there on this screen.
  for (const char* must : {"搜索邮件", "写邮件", "同步", "账户设置", "知道了", "重试", "未读", "标记已读", "移动",
                           "关闭", "Personal"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(must))) << must;
  }
  // The rows in view are named by their subjects.
  const std::vector<app::Message> shown = w.app().displayedMessages();
  int inView = 0;
  for (int row = 0; row < list->rows().rowCount(); ++row) {
    // Only rows whose rectangle meets the viewport are checked, because offscreen rows are cut
    // from the walk.
    if (!list->viewport()->rect().intersects(list->visualRect(list->rows().index(row)))) continue;
    ++inView;
    EXPECT_TRUE(names.contains(QString::fromStdString(shown[static_cast<std::size_t>(row)].Subject))) << row;
  }
  // At least five rows must be in view, so the row check cannot pass on an empty or tiny list.
  EXPECT_GE(inView, 5);
}

TEST(Keyboard, TabReachesEveryControlAndSpaceActivates) {
  MainWindow w;
  // The window opens with focus in the message list. The Tab tour starts there and must end there.
  QWidget* start = QApplication::focusWidget();
  ASSERT_EQ(start, w.list().list());
  std::vector<QWidget*> tour;
  // At most 40 Tab presses are made. The loop stops when focus returns to the start, so the tour
  // holds every widget focused before coming back.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (now == start) break;
    tour.push_back(now);
  }
  ASSERT_EQ(QApplication::focusWidget(), start) << "Tab comes back to the list";
  auto reached = [&](QWidget* w2) { return std::find(tour.begin(), tour.end(), w2) != tour.end(); };
  EXPECT_TRUE(reached(w.sidebar().searchField()));
  EXPECT_TRUE(reached(w.sidebar().composeButton()));
  EXPECT_TRUE(reached(w.sidebar().folderList()));
  EXPECT_TRUE(reached(w.sidebar().syncButton()));
  EXPECT_TRUE(reached(w.sidebar().settingsButton()));
  for (QWidget* w2 : tour) {
    EXPECT_TRUE(w2->isVisible());
    // A list view may have no name of its own, but any other widget Tab reaches must have one.
    EXPECT_FALSE(w2->accessibleName().isEmpty() && !qobject_cast<QListView*>(w2)) << w2->metaObject()->className();
  }
  // Space on the focused compose button must act like a click and open a compose.
  w.sidebar().composeButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w.sidebar().composeButton(), Qt::Key_Space);
  w.render();
  EXPECT_NE(w.app().compose, nullptr);
}

}  // namespace
