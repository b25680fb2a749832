// The message-list pane: header, empty states, rows, picks by message key, the bulk bar, and redraws
// that keep what the user is doing.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "main_window_fixture.h"
#include "ui_wait.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_menu.h"
#include "base/text.h"
#include "ui/message_row.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::message;
using ui_testing::numbered;
using ui_testing::near;

// A demo window whose inbox holds the given messages.
void showMessages(MainWindow& w, std::vector<app::Message> list) {
  // With thread view off each message gets its own row, so the row order follows the list.
  w.app().threadView = false;
  w.app().replaceMessages(std::move(list), true);
  w.render();
}


// The row's rectangle in viewport coordinates, read from the view itself so it follows scrolling
// and row height.
QRect rowRect(MainWindow& w, int row) {
  ui::MessageListWidget* list = w.list().list();
  return list->visualRect(list->rows().index(row));
}

void clickRow(MainWindow& w, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // The left part of a row (dot and avatar) is never a control.
  w.click(w.list().list()->viewport(), rowRect(w, row).topLeft() + QPoint(30, 30), modifiers);
}

}  // namespace

namespace {

// Finds a bulk-bar button by its accessible name; returns nullptr when none matches, which the
// callers assert against.
ui::IconButton* bulkButtonNamed(MainWindow& w, const QString& name) {
  for (ui::IconButton* b : w.list().bulkBar()->findChildren<ui::IconButton*>()) {
    if (b->accessibleName() == name) return b;
  }
  return nullptr;
}

// One header case: a name for the trace, the folder id, the search text, whether a search is
// running, and the expected title and count text.
struct HeaderCase {
  const char* name;
  std::string folder;
  std::string search;
  bool searching;
  QString title;
  QString count;
};

TEST(MessageListHeader, TitleAndCount) {
  // An unknown folder id falls back to the inbox title; a blank search counts as no search; a
  // running search shows its in-progress text instead of a count. "Subject 1" matches one of
  // Subject 0..2, hence 1.
  const std::vector<HeaderCase> cases{
      {"folder", "inbox", "", false, "收件箱", "3 封"},
      {"named-folder", "sent", "", false, "已发送", "0 封"},
      {"unknown-folder", "nowhere", "", false, "收件箱", "0 封"},
      {"search", "inbox", "Subject 1", false, "搜索结果", "1 封"},
      {"blank-search", "inbox", "   ", false, "收件箱", "3 封"},
      {"searching", "inbox", "Subject", true, "搜索结果", "搜索中…"},
  };
  MainWindow w;
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    w.app().folder = c.folder;
    showMessages(w, numbered(3));
    w.app().search = c.search;
    w.app().searching = c.searching;
    w.app().searchScope = base::trimSpace(c.search);  // no new search starts
    w.render();
    EXPECT_EQ(w.list().title(), c.title);
    EXPECT_EQ(w.list().countText(), c.count);
  }
}

// One empty-state case: a trace name, the search text, the filter index, and the expected title
// and hint.
struct EmptyCase {
  const char* name;
  std::string search;
  int filter;
  QString title;
  QString hint;
};

TEST(MessageListEmpty, TitlesAndHints) {
  // Rows exist whenever a search or filter is set, so those empty states come from hiding rows
  // rather than from an empty folder; with both set, the search title and hint are the ones shown.
  const std::vector<EmptyCase> cases{
      {"empty-folder", "", 0, "这里还没有邮件", ""},
      {"filter-unread", "", 1, "这个筛选下没有邮件", "切回「全部」看看"},
      {"filter-files", "", 3, "这个筛选下没有邮件", "切回「全部」看看"},
      {"search", "nothing matches", 0, "没有匹配的邮件", "换个关键词，或清空搜索再试"},
      {"search-and-filter", "nothing", 2, "没有匹配的邮件", "换个关键词，或清空搜索再试"},
  };
  MainWindow w;
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(c.name);
    showMessages(w, c.search.empty() && c.filter == 0 ? std::vector<app::Message>{} : numbered(2));
    w.app().search = c.search;
    w.app().filter = c.filter;
    w.render();
    EXPECT_TRUE(w.list().showsEmptyState());
    EXPECT_EQ(w.list().emptyTitle(), c.title);
    EXPECT_EQ(w.list().emptyHint(), c.hint);
  }
  // Clearing both brings the rows back, so the empty state does not linger.
  w.app().search.clear();
  w.app().filter = 0;
  w.render();
  EXPECT_FALSE(w.list().showsEmptyState());
}

TEST(MessageListFocus, TheListKeepsTheFocusThroughAnEmptyStart) {
  // A real account starts with nothing listed while its cache opens: the list's place takes the focus
  // then, and the list has it once the rows show, so J moves the cursor instead of typing into search.
  MainWindow w(/*demo=*/false);
  ASSERT_TRUE(w.list().showsEmptyState());
  EXPECT_FALSE(w.sidebar().searchField()->hasFocus());
  showMessages(w, numbered(3));
  ASSERT_FALSE(w.list().showsEmptyState());
  EXPECT_EQ(QApplication::focusWidget(), w.list().list());
  // J moves the cursor from row 0 to row 1; the search field staying empty shows the key did not
  // land there.
  w.key(Qt::Key_J);
  EXPECT_EQ(w.app().selected, 1);
  EXPECT_TRUE(w.sidebar().searchField()->text().isEmpty());

  // Archiving the last row empties the list; the focus stays in its place and comes back with rows.
  showMessages(w, {});
  EXPECT_FALSE(w.sidebar().searchField()->hasFocus());
  showMessages(w, numbered(2));
  EXPECT_EQ(QApplication::focusWidget(), w.list().list());
}

TEST(MessageListPicks, ClickCtrlShiftAndSelectAllGoByKey) {
  MainWindow w;
  // The same Message-ID in two accounts: two rows, two keys.
  std::vector<app::Message> list = numbered(4);
  list[1].ID = list[2].ID = "shared@example.com";
  list[2].AccountID = "other";
  showMessages(w, list);
  auto keyAt = [&](int row) { return w.list().list()->rows().rowAt(row).key; };
  // The row key includes the account, so equal Message-IDs in different accounts still give
  // different keys.
  ASSERT_NE(keyAt(1), keyAt(2));

  // A plain click makes the row both the cursor and the only tick.
  clickRow(w, 1);
  EXPECT_EQ(w.app().selected, 1);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1)}));
  EXPECT_TRUE(w.list().list()->rows().rowAt(1).highlighted);
  EXPECT_FALSE(w.list().list()->rows().rowAt(2).highlighted);  // same ID, other account

  // Ctrl toggles one row in or out and leaves the other ticks as they are.
  clickRow(w, 3, Qt::ControlModifier);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1), keyAt(3)}));
  clickRow(w, 3, Qt::ControlModifier);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1)}));

  // Shift ticks the range from row 1, where the plain click left the cursor, through row 3.
  clickRow(w, 3, Qt::ShiftModifier);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1), keyAt(2), keyAt(3)}));

  w.list().list()->setFocus();
  // Ctrl+A goes straight to the list widget; the render then shows all four keys ticked.
  QTest::keyClick(w.list().list(), Qt::Key_A, Qt::ControlModifier);
  w.render();
  EXPECT_EQ(w.app().selectedIDs.size(), 4u);

  // Keyboard: Down moves cursor and selection; Shift+Down extends.
  clickRow(w, 0);
  QTest::keyClick(w.list().list(), Qt::Key_Down);
  w.render();
  EXPECT_EQ(w.app().selected, 1);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1)}));
  QTest::keyClick(w.list().list(), Qt::Key_Down, Qt::ShiftModifier);
  // Both Shift+Down presses land before the App renders, so the widget must carry the cursor
  // forward itself: 1, then 2, then 3.
  QTest::keyClick(w.list().list(), Qt::Key_Down, Qt::ShiftModifier);  // before any redraw
  w.render();
  EXPECT_EQ(w.app().selected, 3);
  EXPECT_EQ(w.app().selectedIDs, (std::set<app::MessageKey>{keyAt(1), keyAt(2), keyAt(3)}));
  // Home puts the cursor back on row 0.
  QTest::keyClick(w.list().list(), Qt::Key_Home);
  w.render();
  EXPECT_EQ(w.app().selected, 0);
}

TEST(MessageListRows, StarClickActsOnThatCopyOnly) {
  MainWindow w;
  std::vector<app::Message> list = numbered(3);
  list[0].ID = list[1].ID = "same@example.com";
  list[1].AccountID = "other";
  showMessages(w, list);
  // The row is clicked first so it is highlighted, which is the state the geometry below is
  // computed for, matching where the widget places its star.
  clickRow(w, 0);
  const ui::MessageRowEntry& entry = w.list().list()->rows().rowAt(0);
  ui::RowState state;
  state.highlighted = true;
  const ui::RowGeometry g = ui::rowGeometry(rowRect(w, 0), entry.data, ui::uiStyle().row, state);
  ASSERT_FALSE(g.star.isEmpty());
  EXPECT_EQ(g.star.size(), QSize(26, 26));
  EXPECT_EQ(g.archive.size(), QSize(24, 24));
  // Only messages[0] is starred: messages[1] shares its ID from another account and stays
  // unstarred, and the row's data shows the new flag after the render.
  w.click(w.list().list()->viewport(), g.star.center());
  EXPECT_TRUE(w.app().messages[0].Starred);
  EXPECT_FALSE(w.app().messages[1].Starred);
  EXPECT_TRUE(w.list().list()->rows().rowAt(0).data.starred);
}

TEST(MessageListRows, DraftRowsHaveNoStarOrActions) {
  // This message, with a draft: ID, UID 0 and no sender name, comes out as a draft row with
  // initials 草, and even hovered and highlighted it gets no star, archive or remove rect.
  app::Message draft = message("draft:d-1", 0, "未完成的信");
  draft.FromName.clear();
  const ui::RowData row = ui::rowDataFor(draft, "", base::Time::fromUnix(1'700'000'000));
  EXPECT_TRUE(row.draft);
  EXPECT_EQ(row.initials, "草");
  ui::RowState state;
  state.hovered = state.highlighted = true;
  const ui::RowGeometry g = ui::rowGeometry(QRect(0, 0, 330, 80), row, ui::uiStyle().row, state);
  EXPECT_TRUE(g.star.isEmpty());
  EXPECT_TRUE(g.archive.isEmpty());
  EXPECT_TRUE(g.remove.isEmpty());

  app::Message thread = message("t", 1, "周报");
  // A thread count of 1 shows no count; from 2 the row shows it.
  thread.ThreadCount = 1;
  EXPECT_TRUE(ui::rowDataFor(thread, "", {}).count.isEmpty());
  thread.ThreadCount = 2;
  EXPECT_EQ(ui::rowDataFor(thread, "", {}).count, "2 封");
  // Hover-only actions exist only while hovered or highlighted.
  const ui::RowData plain = ui::rowDataFor(thread, "", {});
  // With an empty state there is no archive rect; hovered and highlighted, there is one.
  EXPECT_TRUE(ui::rowGeometry(QRect(0, 0, 330, 80), plain, ui::uiStyle().row, {}).archive.isEmpty());
  EXPECT_FALSE(ui::rowGeometry(QRect(0, 0, 330, 80), plain, ui::uiStyle().row, state).archive.isEmpty());
}

TEST(MessageListRows, PaintedColours) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ui::Theme theme = ui::ostraTheme(dark);
    const ui::RowStyle& style = ui::uiStyle().row;
    app::Message m = message("a", 1, "Hello");
    m.Unread = true;
    const ui::RowData row = ui::rowDataFor(m, "", {});
    // The image is exactly one row high; filling it with the theme background first means a state
    // that paints nothing leaves Background at (2, 2).
    QImage image(330, ui::rowHeight(style), QImage::Format_ARGB32);
    auto paint = [&](const ui::RowState& state) {
      image.fill(theme.Background);
      QPainter p(&image);
      ui::paintRow(p, image.rect(), row, theme, style, state);
    };
    ui::RowState highlighted;
    highlighted.highlighted = true;
    paint(highlighted);
    // The highlight colour is pinned as literal values per theme.
    EXPECT_EQ(image.pixelColor(2, 2), dark ? QColor(0x23, 0x32, 0x4d) : QColor(0xe7, 0xef, 0xff));
    const ui::RowGeometry g = ui::rowGeometry(image.rect(), row, style, highlighted);
    // The unread dot is drawn in Accent; its centre pixel is compared within near()'s tolerance.
    EXPECT_TRUE(near(image.pixelColor(g.dot.center()), theme.Accent));
    // The dot's left edge is at 14 and its top at 12 + 7 = 19; the avatar starts at 14 + 7 + 10 =
    // 31, 12 down, 34 square.
    EXPECT_EQ(g.dot.topLeft(), QPoint(14, 12 + 7));
    EXPECT_EQ(g.avatar, QRect(14 + 7 + 10, 12, 34, 34));
    ui::RowState hovered;
    hovered.hovered = true;
    paint(hovered);
    EXPECT_EQ(image.pixelColor(2, 2), theme.SurfaceHover);
    // An empty state paints no background of its own.
    paint({});
    EXPECT_EQ(image.pixelColor(2, 2), theme.Background);
  }
}

TEST(MessageListRows, BackgroundFades) {
  const QColor hover(0xf2, 0xf2, 0xee);
  const QColor highlight(0xe7, 0xef, 0xff);
  const QColor none(Qt::transparent);
  struct Case {
    QColor from, to;
    qint64 elapsed;
    QColor expected;
  };
  // With 150 ms, a fade from transparent keeps the target's RGB and moves only alpha: at 75 ms,
  // 255 / 2 = 127.5, rounded to 128; fading out to transparent mirrors it. Between two opaque
  // colours each channel moves: (242 + 231) / 2 = 236.5, rounded to ed, (242 + 239) / 2 = 240.5 to
  // f1, (238 + 255) / 2 = 246.5 to f7. Negative elapsed time holds the start colour, and anything
  // past 150 holds the target.
  const std::vector<Case> cases{
      {none, hover, 0, none},
      {none, hover, 75, QColor(0xf2, 0xf2, 0xee, 128)},  // fading in changes only the alpha
      {none, hover, 150, hover},
      {none, hover, 400, hover},
      {hover, none, 75, QColor(0xf2, 0xf2, 0xee, 128)},
      {hover, highlight, 75, QColor(0xed, 0xf1, 0xf7)},
      {hover, highlight, -5, hover},
  };
  for (const Case& c : cases) {
    const QColor got = ui::fadeColor(c.from, c.to, c.elapsed, 150);
    // rgba() is compared so that alpha counts too.
    EXPECT_EQ(got.rgba(), c.expected.rgba()) << got.name(QColor::HexArgb).toStdString() << " at " << c.elapsed;
  }
  // A zero duration jumps straight to the target.
  EXPECT_EQ(ui::fadeColor(hover, highlight, 10, 0), highlight);
}

TEST(MessageListRows, HoveredRowSettlesOnTheHoverColour) {
  MainWindow w;
  showMessages(w, numbered(3));
  ui::MessageListWidget* list = w.list().list();
  // Before any hover, row 1's background is fully transparent.
  const ui::RowState before = list->stateOf(1, false);
  EXPECT_EQ(before.background.alpha(), 0);
  qint64 now = 1000;
  // With the injected clock the fade advances only when now does.
  list->fadeClock().setClock([&now] { return now; });
  // The pointer goes inside row 1, 100 px left of its centre.
  QTest::mouseMove(list->viewport(), rowRect(w, 1).center() - QPoint(100, 0));
  ASSERT_EQ(list->hoveredRow(), 1);
  // The row's background moves over 150 ms on the list's clock: nothing yet, half way, there.
  const QColor hover = w.theme().SurfaceHover;
  EXPECT_EQ(list->stateOf(1, false).background.alpha(), 0);
  EXPECT_TRUE(list->fadeClock().running()) << "frames tick while a row moves";
  now += 75;
  const QColor half = list->stateOf(1, false).background;
  EXPECT_EQ(half.rgb(), hover.rgb());
  // The alpha is allowed one step either side of 128, the rounding of 127.5.
  EXPECT_NEAR(half.alpha(), 128, 1);
  now += 75;
  EXPECT_EQ(list->stateOf(1, false).background, hover);
  // Row 0 was never hovered, so it stays transparent.
  EXPECT_EQ(list->stateOf(0, false).background.alpha(), 0);
  // Drawn, not only computed: the painted row shows the colour of the clock's moment.
  const QImage image = list->viewport()->grab().toImage();
  EXPECT_TRUE(near(image.pixelColor(rowRect(w, 1).topLeft() + QPoint(2, 2)), hover));
}

TEST(MessageListRows, FolderLabels) {
  // One custom folder and an inbox carrying a server-given name.
  std::vector<app::Folder> folders{{"custom-1", "项目 A"}, {"inbox", "Inbox (server name)"}};
  // Built-in ids keep their fixed labels even when the list names them otherwise, so "inbox"
  // ignores its server name; an empty id and "unified" read as the inbox; a custom id takes its
  // name from the list; an unknown id is shown as itself.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "收件箱"},        {"inbox", "收件箱"},   {"unified", "收件箱"}, {"sent", "已发送"},
      {"junk", "垃圾邮件"},  {"trash", "废纸篓"},   {"drafts", "草稿"},    {"archive", "归档"},
      {"starred", "星标"},   {"custom-1", "项目 A"}, {"gone-42", "gone-42"},
  };
  for (const auto& [id, label] : cases) EXPECT_EQ(ui::folderLabel(folders, id), label) << id;
}

TEST(MessageListRows, UnifiedInboxShowsAccountLabels) {
  MainWindow w(false);
  app::Account work;
  work.ID = "work";
  work.Name = "工作";
  work.Email = "me@work.example";
  w.app().accounts = {work};
  w.app().activeAccount = "work";
  w.app().folder = "unified";
  showMessages(w, {message("a", 1, "Hello", "work")});
  // In the unified folder each row carries its account's Name; in a single folder the label is
  // empty.
  EXPECT_EQ(w.list().list()->rows().rowAt(0).data.label, "工作");
  w.app().folder = "inbox";
  w.render();
  EXPECT_TRUE(w.list().list()->rows().rowAt(0).data.label.isEmpty());
}

TEST(MessageListRows, HostileSubjectsAreRowNames) {
  MainWindow w;
  std::vector<app::Message> list = numbered(2);
  list[0].Subject = "<b>bold</b> & <img src=http://x/y.png>";
  list[0].FromName = "<i>Eve</i> & co";
  showMessages(w, list);
  const ui::MessageModel& rows = w.list().list()->rows();
  // Markup in subject and sender is kept as literal characters in the accessible text and the row
  // data, not parsed. The initials read "<i>Eve</i> & co" as the words i, Eve, i, co and give
  // "IE".
  EXPECT_EQ(rows.data(rows.index(0), Qt::AccessibleTextRole).toString(), "<b>bold</b> & <img src=http://x/y.png>");
  EXPECT_EQ(rows.rowAt(0).data.sender, "<i>Eve</i> & co");
  EXPECT_EQ(rows.rowAt(0).data.initials, "IE");
}

TEST(MessageListFilter, PickingAFilterStartsOverOnTheFirstRow) {
  MainWindow w;
  std::vector<app::Message> list = numbered(4);
  list[1].Unread = list[3].Unread = true;
  showMessages(w, list);
  clickRow(w, 2);
  clickRow(w, 3, Qt::ControlModifier);
  ASSERT_EQ(w.app().selectedIDs.size(), 2u);
  // Picking the second segment (filter 1) clears the ticks and moves the cursor to row 0; only
  // rows 1 and 3 are unread, so two rows remain.
  w.click(w.list().filter()->segment(1));
  EXPECT_EQ(w.app().filter, 1);
  EXPECT_TRUE(w.app().selectedIDs.empty());
  EXPECT_EQ(w.app().selected, 0);
  EXPECT_EQ(w.list().list()->rows().rowCount(), 2);
}

TEST(BulkBar, ShownForTwoDisplayedTickedRows) {
  MainWindow w;
  std::vector<app::Message> list = numbered(4);
  list[0].Unread = list[1].Unread = true;
  showMessages(w, list);
  clickRow(w, 0);
  // One ticked row shows no bar; it takes two.
  EXPECT_FALSE(w.list().bulkBar()->isVisibleTo(&w.list()));
  clickRow(w, 1, Qt::ControlModifier);
  ASSERT_TRUE(w.list().bulkBar()->isVisibleTo(&w.list()));
  EXPECT_EQ(w.list().bulkBar()->countText(), "已选 2 封");
  clickRow(w, 2, Qt::ControlModifier);
  EXPECT_EQ(w.list().bulkBar()->countText(), "已选 3 封");
  // A ticked row that the list no longer displays is not counted.
  w.app().search = "Subject 2";
  w.app().lastSearch = w.app().search;  // the same search as at the last build keeps the ticks
  w.render();
  ASSERT_EQ(w.app().selectedIDs.size(), 3u);
  // Only Subject 2 is displayed, so just one of the three ticks is on screen; that is fewer than
  // two, and the bar hides even though selectedIDs still holds three.
  EXPECT_FALSE(w.list().bulkBar()->isVisibleTo(&w.list()));
  // Widening the search shows all three ticked rows again, and the count comes back.
  w.app().search = "Subject";
  w.app().lastSearch = w.app().search;
  w.render();
  EXPECT_EQ(w.list().bulkBar()->countText(), "已选 3 封");
}

TEST(BulkBar, ButtonsMenusAndActions) {
  MainWindow w;
  std::vector<app::Message> list = numbered(3);
  list[0].Unread = list[1].Unread = true;
  showMessages(w, list);
  clickRow(w, 0);
  clickRow(w, 1, Qt::ControlModifier);
  // Pairs of accessible name and tooltip; only the move button has a longer tooltip. Each button
  // is 28 × 26.
  const std::vector<std::pair<QString, QString>> buttons{
      {"标记已读", "标记已读"}, {"标记未读", "标记未读"}, {"星标", "星标"},      {"归档", "归档"},
      {"删除", "删除"},         {"移动", "移动到文件夹"}, {"取消选择", "取消选择"},
  };
  for (const auto& [name, tip] : buttons) {
    ui::IconButton* b = bulkButtonNamed(w, name);
    ASSERT_NE(b, nullptr) << name.toStdString();
    EXPECT_EQ(b->toolTip(), tip);
    EXPECT_EQ(b->size(), QSize(28, 26));
  }
  // The move menu lists the account's folders in their order, leaving out inbox, unified, starred
  // and drafts.
  QStringList targets;
  for (QAction* a : w.list().bulkBar()->moveMenu()->actions()) targets << a->text();
  QStringList expected;
  for (const app::Folder& f : w.app().folders) {
    if (f.ID != "inbox" && f.ID != "unified" && f.ID != "starred" && f.ID != "drafts") expected << QString::fromStdString(f.Name);
  }
  EXPECT_EQ(targets, expected);
  EXPECT_FALSE(targets.contains("收件箱"));

  // Marking as read applies to both ticked rows and then clears the ticks.
  w.click(bulkButtonNamed(w, "标记已读"));
  EXPECT_FALSE(w.app().messages[0].Unread);
  EXPECT_FALSE(w.app().messages[1].Unread);
  EXPECT_TRUE(w.app().selectedIDs.empty());

  clickRow(w, 0);
  clickRow(w, 2, Qt::ControlModifier);
  // The star menu's first action stars the ticked rows 0 and 2 and leaves row 1 alone.
  w.list().bulkBar()->starMenu()->actions().front()->trigger();
  w.render();
  EXPECT_TRUE(w.app().messages[0].Starred);
  EXPECT_FALSE(w.app().messages[1].Starred);
  EXPECT_TRUE(w.app().messages[2].Starred);

  clickRow(w, 0);
  clickRow(w, 2, Qt::ControlModifier);
  // Cancelling the selection clears the ticks and hides the bar.
  w.click(bulkButtonNamed(w, "取消选择"));
  EXPECT_TRUE(w.app().selectedIDs.empty());
  EXPECT_FALSE(w.list().bulkBar()->isVisibleTo(&w.list()));
}

TEST(RenderDiscipline, UnchangedRedrawKeepsScrollCaretMenuAndModel) {
  MainWindow w;
  showMessages(w, numbered(60));
  ui::MessageListWidget* list = w.list().list();
  // resets() counts model resets, so a redraw that keeps the rows must leave it where it is.
  const int resets = list->rows().resets();
  // Scroll position, search caret and focus are all set by hand; a render that rebuilt the model
  // or the field would lose them.
  list->verticalScrollBar()->setValue(700);
  QLineEdit* search = w.sidebar().searchField();
  search->setFocus();
  // Every subject is "Subject n", so "Subj" matches all 60 and the set of rows does not change.
  QTest::keyClicks(search, "Subj");
  w.render();
  search->setCursorPosition(2);
  w.render();
  w.render();
  EXPECT_EQ(list->rows().resets(), resets + 0) << "typing a search that keeps the rows";
  EXPECT_EQ(list->verticalScrollBar()->value(), 700);
  EXPECT_EQ(search->cursorPosition(), 2);
  EXPECT_TRUE(search->hasFocus());

  // A changed flag updates that row in place.
  search->clear();
  // The search is cleared both in the field and in the App before the counters are read again.
  w.app().setSearch("");
  w.render();
  const int resetsBefore = list->rows().resets();
  const int updatesBefore = list->rows().rowUpdates();
  // Changing one flag updates that one row in place: rowUpdates rises by exactly 1 and resets
  // stays the same.
  w.app().messages[5].Starred = true;
  w.render();
  EXPECT_EQ(list->rows().resets(), resetsBefore);
  EXPECT_EQ(list->rows().rowUpdates(), updatesBefore + 1);

  // An open menu stays open through redraws.
  clickRow(w, 0);
  clickRow(w, 1, Qt::ControlModifier);
  ui::PopoverMenu* move = w.list().bulkBar()->moveMenu();
  // The menu is opened with popupBelow; two renders must neither close it nor rebuild its actions,
  // which the first action's pointer shows.
  ui::popupBelow(bulkButtonNamed(w, "移动"), move);
  ASSERT_TRUE(move->isVisible());
  QAction* first = move->actions().front();
  w.render();
  w.render();
  EXPECT_TRUE(move->isVisible());
  EXPECT_EQ(move->actions().front(), first);
  move->hide();

  // New rows replace the model.
  std::vector<app::Message> fresh = numbered(60);
  // A changed UID makes the list differ, so exactly one reset follows. resetsBefore still applies
  // because the flag change and the menu renders caused no reset.
  fresh[0].UID = 999;
  w.app().replaceMessages(fresh, false);
  w.render();
  EXPECT_EQ(list->rows().resets(), resetsBefore + 1);
}

}  // namespace
