// The message-list pane: render from the App, gestures into App operations.
#include "ui/message_list_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/text.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_menu.h"
#include "ui/kit_style.h"

namespace ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A string of only whitespace counts as blank, so a search of spaces keeps the folder title and
// empty-state texts rather than the search ones.
bool blank(const std::string& s) { return base::trimSpace(s).empty(); }

QString labelStyle(double size, const QColor& color, bool bold = false) {
  return QStringLiteral("font-size: %1px; color: %2; font-weight: %3; background: transparent;")
      .arg(size)
      .arg(cssColor(color))
      .arg(bold ? 700 : 400);
}

// Folders a bulk move may go to: all but the current one and the virtual ones.
bool offeredAsMoveTarget(const app::Folder& f, const std::string& current) {
  // The current folder and the IDs "unified", "starred" and "drafts" are never offered; every
  // other folder in app_.folders is.
  return f.ID != current && f.ID != "unified" && f.ID != "starred" && f.ID != "drafts";
}

}  // namespace

BulkBar::BulkBar(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const BulkBarStyle& s = uiStyle().bulkBar;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(s.padding);
  row->setSpacing(s.gap);
  count_ = new ElidedLabel(s.countSize, true, this);
  count_->setFixedWidth(s.countWidth);
  row->addWidget(count_);
  row->addStretch(1);
  // done only asks for a redraw. The moves and the clearing of the ticks call it after the App
  // operation; the read, unread and star actions call the App operation alone.
  auto done = [this] { app_.invalidate(); };
  addButton(QStringLiteral("check"), QStringLiteral("标记已读"), [this] { app_.bulkSeen(true); });
  addButton(QStringLiteral("mail"), QStringLiteral("标记未读"), [this] { app_.bulkSeen(false); });
  // An empty action connects no click handler; the button is tied to starMenu_ through bindMenu
  // instead, as the move button is to moveMenu_ below.
  IconButton* star = addButton(QStringLiteral("star"), QStringLiteral("星标"), {});
  starMenu_ = new PopoverMenu(star);
  starMenu_->addPlain(QStringLiteral("加星标"), [this] { app_.bulkStar(true); });
  starMenu_->addPlain(QStringLiteral("取消星标"), [this] { app_.bulkStar(false); });
  bindMenu(star, starMenu_);
  addButton(QStringLiteral("archive"), QStringLiteral("归档"), [this, done] {
    app_.bulkMove("archive");
    done();
  });
  addButton(QStringLiteral("trash-2"), QStringLiteral("删除"), [this, done] {
    app_.bulkMove("trash");
    done();
  });
  IconButton* move = addButton(QStringLiteral("folder"), QStringLiteral("移动"), {});
  move->setLabels(QStringLiteral("移动"), QStringLiteral("移动到文件夹"));
  moveMenu_ = new PopoverMenu(move);
  bindMenu(move, moveMenu_);
  addButton(QStringLiteral("x"), QStringLiteral("取消选择"), [this, done] {
    app_.selectedIDs.clear();
    done();
  });
  // The buttons are put in the row only once all are made, after the stretch, so they sit at its
  // right end in the order they were created.
  for (IconButton* b : buttons_) row->addWidget(b);
}

IconButton* BulkBar::addButton(const QString& icon, const QString& label, std::function<void()> action) {
  auto* button = new IconButton(icon, label, uiStyle().bulkBar.button, this);
  if (action) connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  buttons_.push_back(button);
  return button;
}

void BulkBar::render(const Theme& theme, int ticked) {
  count_->setText(QStringLiteral("已选 %1 封").arg(ticked));
  count_->setColor(theme.Text);
  for (IconButton* b : buttons_) b->setTheme(theme);
  starMenu_->setTheme(theme);
  moveMenu_->setTheme(theme);
  renderMoveMenu();
}

void BulkBar::renderMoveMenu() {
  QStringList targets;
  for (const app::Folder& f : app_.folders) {
    // Each entry joins the ID and the name with a newline, so the comparison below also notices a
    // renamed folder, not just an added or removed one or a change of the current folder.
    if (offeredAsMoveTarget(f, app_.folder)) targets << qs(f.ID) + QLatin1Char('\n') + qs(f.Name);
  }
  // Rebuilding an open menu would close it; it changes only with the folders.
  if (targets == moveTargets_) return;
  // The menu is rebuilt with the same test over app_.folders, so its order follows the folder
  // list.
  moveTargets_ = targets;
  moveMenu_->clear();
  for (const app::Folder& f : app_.folders) {
    if (!offeredAsMoveTarget(f, app_.folder)) continue;
    // The folder ID is copied into the action, so it stays valid when app_.folders is later
    // replaced.
    moveMenu_->addPlain(qs(f.Name), [this, id = f.ID] {
      app_.bulkMove(id);
      app_.invalidate();
    });
  }
}

QString BulkBar::countText() const { return count_->text(); }

void BulkBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), uiStyle().bulkBar.background);
}

MessageListView::MessageListView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("messageListPane"));
  // Without this attribute a plain QWidget would not paint the #messageListPane background that
  // render sets in the style sheet.
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  divider_ = new Divider(Qt::Horizontal, this);
  column->addWidget(divider_);
  // The slot starts empty and is handed out through barSlot(). It sits above the bulk bar in the
  // column.
  barSlot_ = new QVBoxLayout();
  barSlot_->setSpacing(0);
  column->addLayout(barSlot_);
  bulkBar_ = new BulkBar(app_, this);
  bulkBar_->hide();
  column->addWidget(bulkBar_);
  body_ = new QStackedWidget(this);
  list_ = new MessageListWidget(body_);
  body_->addWidget(list_);
  empty_ = new EmptyState(QStringLiteral("inbox"), body_);
  body_->addWidget(empty_);
  column->addWidget(body_, 1);

  connect(list_, &MessageListWidget::picked, this, [this](int row, PickMode mode) { pick(row, mode); });
  connect(list_, &MessageListWidget::selectAllRequested, this, [this] { selectAll(); });
  connect(list_, &MessageListWidget::controlClicked, this,
          [this](int row, RowControl control) { controlClicked(row, control); });
}

QWidget* MessageListView::buildHeader() {
  const ListHeaderStyle& s = uiStyle().listHeader;
  auto* header = new QWidget(this);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(s.padding);
  column->setSpacing(s.gap);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(s.titleGap);
  title_ = new ElidedLabel(s.titleSize, true, header);
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  count_ = new QLabel(header);
  count_->setTextFormat(Qt::PlainText);
  titleRow->addWidget(title_, 0, Qt::AlignVCenter);
  titleRow->addWidget(count_, 0, Qt::AlignVCenter);
  titleRow->addStretch(1);
  column->addLayout(titleRow);
  filter_ = new SegmentedControl({QStringLiteral("全部"), QStringLiteral("未读"), QStringLiteral("星标"),
                                  QStringLiteral("附件")},
                                 header);
  connect(filter_, &SegmentedControl::changed, this, [this](int index) {
    app_.setFilter(index);
    app_.invalidate();
  });
  auto* filterRow = new QHBoxLayout();
  filterRow->addWidget(filter_);
  filterRow->addStretch(1);
  column->addLayout(filterRow);
  // The window has no system title bar: the header's empty parts move it too.
  new DragArea(header);
  return header;
}

void MessageListView::render(const Theme& theme) {
  // Theme colours are applied only when the brightness changes; styledDark_ starts empty, so the
  // first render always applies them.
  if (styledDark_ != theme.dark) {
    styledDark_ = theme.dark;
    const ListHeaderStyle& h = uiStyle().listHeader;
    setStyleSheet(QStringLiteral("#messageListPane { background: %1; }").arg(cssColor(theme.Background)));
    count_->setStyleSheet(labelStyle(h.countSize, theme.TextMuted));
    title_->setColor(theme.Text);
    divider_->setColor(theme.Border);
    filter_->setTheme(theme);
    list_->setTheme(theme);
    empty_->setTheme(theme);
  }

  // A new search text or filter clears the ticks, so bulk actions cannot reach messages ticked
  // under the old search or filter. The last values are kept in the App, so the comparison holds
  // across renders.
  app_.ensureSearch();
  if (app_.search != app_.lastSearch || app_.filter != app_.lastFilter) {
    app_.lastSearch = app_.search;
    app_.lastFilter = app_.filter;
    app_.selectedIDs.clear();
  }
  app_.followCursor();
  const std::vector<app::Message> shown = app_.displayedMessages();

  QString title;
  if (!blank(app_.search)) {
    title = QStringLiteral("搜索结果");
  } else {
    // A folder ID that is not in app_.folders falls back to the inbox title.
    const auto it = std::ranges::find(app_.folders, app_.folder, &app::Folder::ID);
    title = it == app_.folders.end() ? QStringLiteral("收件箱") : qs(it->Name);
  }
  title_->setText(title);
  // The label is set only when its text changes, which spares a relayout on each render.
  const QString count = app_.searching ? QStringLiteral("搜索中…") : QStringLiteral("%1 封").arg(shown.size());
  if (count_->text() != count) count_->setText(count);
  filter_->setCurrent(app_.filter);

  // The bar needs two or more ticked IDs, and its count is of the messages those IDs resolve to.
  // Two IDs of which only one resolves give 1, and the bar hides.
  const int ticked = app_.selectedIDs.size() >= 2 ? static_cast<int>(app_.selectedMessages().size()) : 0;
  bulkBar_->setVisible(ticked >= 2);
  if (ticked >= 2) bulkBar_->render(theme, ticked);

  renderRows(shown);
  // The keyboard focus stays with the list's place when the list empties or fills, rather than falling
  // to the next field in the window (the search field, where J would type "j").
  QWidget* focused = window()->focusWidget();
  // This is checked before the page switch, because a switch away from the focused page would move
  // the focus elsewhere in the window.
  const bool focusHere = focused != nullptr && (focused == list_ || focused == empty_);
  QWidget* current = shown.empty() ? static_cast<QWidget*>(empty_) : static_cast<QWidget*>(list_);
  body_->setCurrentWidget(current);
  // The focus moves only when it was in this pane and the page it was on is no longer shown.
  if (focusHere && focused != current) current->setFocus(Qt::OtherFocusReason);
  if (shown.empty()) renderEmpty(theme);
}

void MessageListView::takeFocus() { body_->currentWidget()->setFocus(Qt::OtherFocusReason); }

void MessageListView::renderRows(const std::vector<app::Message>& shown) {
  // The clock is read once, so every row's date is given against the same moment.
  const base::Time now = app_.shell().now();
  std::vector<MessageRowEntry> rows;
  rows.reserve(shown.size());
  for (const app::Message& m : shown) {
    MessageRowEntry& entry = rows.emplace_back();
    entry.key = app_.keyOf(m);
    entry.data = rowDataFor(m, labelFor(m), now);
    entry.highlighted = app_.selectedIDs.contains(entry.key);
  }
  list_->rows().setRows(std::move(rows));
  // The cursor is shown after setRows, so its row number refers to the new rows.
  list_->showCurrent(app_.selected);
  // scrollTo is a one-shot request, with -1 meaning none. It is cleared after use, even when the
  // row is past the end and nothing scrolls.
  if (app_.list.scrollTo >= 0) {
    if (app_.list.scrollTo < list_->rows().rowCount()) list_->scrollTo(list_->rows().index(app_.list.scrollTo));
    app_.list.scrollTo = -1;
  }
}

std::string MessageListView::labelFor(const app::Message& m) const {
  // Search results in a real store, not the demo account, show each message's folder. The unified
  // folder shows its account. Everything else shows no label.
  if (app_.store && app_.activeAccount != app::kDemoAccountID && !blank(app_.search)) {
    return folderLabel(app_.folders, m.Folder);
  }
  if (app_.folder == "unified") return app_.accountLabel(m.AccountID);
  return {};
}

void MessageListView::renderEmpty(const Theme&) {
  QString title;
  QString hint;
  if (!blank(app_.search)) {
    title = QStringLiteral("没有匹配的邮件");
    hint = QStringLiteral("换个关键词，或清空搜索再试");
  } else if (app_.filter == 0) {
    title = QStringLiteral("这里还没有邮件");
  } else {
    title = QStringLiteral("这个筛选下没有邮件");
    hint = QStringLiteral("切回「全部」看看");
  }
  empty_->setTexts(title, hint);
}

QString MessageListView::title() const { return title_->text(); }
QString MessageListView::countText() const { return count_->text(); }
QString MessageListView::emptyTitle() const { return empty_->title(); }
QString MessageListView::emptyHint() const { return empty_->hint(); }
bool MessageListView::showsEmptyState() const { return body_->currentWidget() == empty_; }

void MessageListView::pick(int row, PickMode mode) {
  const MessageModel& rows = list_->rows();
  // A row outside the current rows is ignored; nothing is ticked or redrawn.
  if (row < 0 || row >= rows.rowCount()) return;
  const app::MessageKey key = rows.rowAt(row).key;
  switch (mode) {
    // A plain pick moves the cursor, makes this row the only tick and restarts the range anchor at
    // it.
    case PickMode::Only:
      app_.selectRow(row);
      app_.selectedIDs = {key};
      anchor_ = key;
      break;
    case PickMode::Toggle:
      // erase returns 0 when the key was not ticked, and the key is then inserted: one call flips
      // the tick either way.
      if (!app_.selectedIDs.erase(key)) app_.selectedIDs.insert(key);
      break;
    case PickMode::Extend: {
      // The range runs from the cursor, or from where a run of extensions began while the cursor is still
      // where the last one left it (J and K move the cursor without a pick).
      if (!anchor_ || app_.cursor != anchorCursor_) anchor_ = app_.cursor;
      int from = app_.selected;
      for (int i = 0; anchor_ && i < rows.rowCount(); ++i) {
        if (rows.rowAt(i).key == *anchor_) from = i;
      }
      // If the anchor's message is no longer listed and there is no selected row, the range is the
      // clicked row alone.
      if (from < 0) from = row;
      app_.selectedIDs.clear();
      for (int i = std::min(from, row); i <= std::max(from, row); ++i) app_.selectedIDs.insert(rows.rowAt(i).key);
      app_.selectRow(row);
      break;
    }
  }
  // This is recorded after every pick, Toggle included, so Extend can tell whether the cursor
  // moved without a pick.
  anchorCursor_ = app_.cursor;
  app_.invalidate();
}

void MessageListView::selectAll() {
  const MessageModel& rows = list_->rows();
  // Select all adds to the ticks already held and leaves the cursor where it is.
  for (int i = 0; i < rows.rowCount(); ++i) app_.selectedIDs.insert(rows.rowAt(i).key);
  app_.invalidate();
}

void MessageListView::controlClicked(int row, RowControl control) {
  const MessageModel& rows = list_->rows();
  if (row < 0 || row >= rows.rowCount()) return;
  const app::MessageKey key = rows.rowAt(row).key;
  switch (control) {
    case RowControl::Star: app_.toggleStarByID(key); break;
    case RowControl::Archive: app_.moveMessage(key, "archive"); break;
    case RowControl::Delete: app_.moveMessage(key, "trash"); break;
    // A click on no control returns without a redraw.
    case RowControl::None: return;
  }
  app_.invalidate();
}

}  // namespace ui
