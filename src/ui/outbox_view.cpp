// The outbox view: render from the App's outbox rows, buttons into the App's outbox operations.
#include "ui/outbox_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "store/records.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_style.h"

namespace ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// background: transparent keeps the label from filling its own rectangle, so the tile's colour
// shows behind it.
QString labelStyle(double size, const QColor& color) {
  return QStringLiteral("font-size: %1px; color: %2; background: transparent;").arg(size).arg(cssColor(color));
}

bool isState(const app::OutboxEntry& e, std::string_view state) { return e.state == state; }

// A pass has the item in hand (sending, or sent and its Sent copy pending): the user's actions wait.
bool claimed(const app::OutboxEntry& e) {
  // In either of these states, render disables all three buttons.
  return isState(e, store::kOutboxSending) || isState(e, store::kOutboxSent);
}

// Failed or paused is shown as danger, then claimed as accent, then a queued item that was already
// tried as warning, else muted.
QColor stateColor(const app::OutboxEntry& e, const Theme& theme) {
  if (isState(e, store::kOutboxFailed) || isState(e, store::kOutboxPaused)) return theme.Danger;
  if (claimed(e)) return theme.Accent;
  return e.attempts > 0 ? theme.Warning : theme.TextMuted;
}

}  // namespace

// The order matches stateColor. A queued item with attempts > 0 reads as waiting for a retry.
QString outboxStateText(const app::OutboxEntry& e) {
  if (isState(e, store::kOutboxSending)) return QStringLiteral("正在发送");
  if (isState(e, store::kOutboxSent)) return QStringLiteral("已发出，正在保存到已发送");
  if (isState(e, store::kOutboxFailed)) return QStringLiteral("发送失败");
  if (isState(e, store::kOutboxPaused)) return QStringLiteral("已暂停：登录被拒绝");
  return e.attempts > 0 ? QStringLiteral("等待重试") : QStringLiteral("等待发送");
}

// A zero time gives an empty string. Each time is shifted by the local offset at its own instant,
// so a time across a daylight-saving change still shows its own local clock.
QString localAttemptTime(const base::Time& t, const base::Time& now) {
  if (t.isZero()) return {};
  const base::Time::Fields d = t.inOffset(base::localOffsetAt(t.unix())).fields();
  const base::Time::Fields today = now.inOffset(base::localOffsetAt(now.unix())).fields();
  // Hours and minutes are zero-padded: 9:05 gives "09:05".
  const QString clock = QStringLiteral("%1:%2").arg(d.hour, 2, 10, QLatin1Char('0')).arg(d.minute, 2, 10, QLatin1Char('0'));
  if (d.year != today.year) return QStringLiteral("%1/%2/%3 %4").arg(d.year).arg(d.month).arg(d.day).arg(clock);
  // Reached only when the years match, so comparing month and day is enough. Another year gets the
  // full date.
  if (d.month != today.month || d.day != today.day) {
    return QStringLiteral("%1月%2日 %3").arg(d.month).arg(d.day).arg(clock);
  }
  return QStringLiteral("今天 %1").arg(clock);
}

// The attempt count is always shown. Failed and paused items get a fixed suffix. Only a queued
// item with a non-zero nextAttempt gets a time: if that time is not after now, the suffix says the
// next send will try it, otherwise the local time follows.
QString outboxDetailText(const app::OutboxEntry& e, const base::Time& now) {
  QString text = QStringLiteral("已尝试 %1 次").arg(e.attempts);
  if (isState(e, store::kOutboxFailed)) return text + QStringLiteral(" · 不再自动重试");
  if (isState(e, store::kOutboxPaused)) return text + QStringLiteral(" · 账户凭据更新后重试");
  if (!isState(e, store::kOutboxQueued) || e.nextAttempt.isZero()) return text;
  if (!e.nextAttempt.after(now)) return text + QStringLiteral(" · 下次发送时尝试");
  return text + QStringLiteral(" · 下次尝试 ") + localAttemptTime(e.nextAttempt, now);
}

// Subject and state share the top row, with the subject taking the stretch. Below them come the
// detail, the server text and the button row.
OutboxItemTile::OutboxItemTile(app::App& app, QWidget* parent)
    : FadingTile(uiStyle().outbox.tileRadius, uiStyle().outbox.tileFadeMs, parent), app_(app) {
  const OutboxStyle& s = uiStyle().outbox;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(s.tilePadding);
  column->setSpacing(s.lineGap);
  auto* top = new QHBoxLayout();
  top->setSpacing(s.buttonGap);
  subject_ = new ElidedLabel(s.subjectSize, true, this);
  state_ = new ElidedLabel(s.stateSize, false, this);
  state_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  top->addWidget(subject_, 1);
  top->addWidget(state_);
  column->addLayout(top);
  detail_ = new ElidedLabel(s.detailSize, false, this);
  column->addWidget(detail_);
  // The server's answer is stranger's text: plain, wrapped, never read as markup.
  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  column->addWidget(error_);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(s.buttonGap);
  retry_ = new TextButton(QStringLiteral("重试"), this);
  edit_ = new TextButton(QStringLiteral("编辑"), this);
  remove_ = new TextButton(QStringLiteral("删除"), this);
  // Each button reads id_ when clicked, not when connected, so a tile reused for another entry
  // acts on the entry it last rendered. invalidate then schedules the render that shows the
  // outcome.
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    app_.retryOutboxItem(id_);
    app_.invalidate();
  });
  connect(edit_, &QAbstractButton::clicked, this, [this] {
    app_.editOutboxItem(id_);
    app_.invalidate();
  });
  connect(remove_, &QAbstractButton::clicked, this, [this] {
    app_.removeOutboxItem(id_);
    app_.invalidate();
  });
  for (TextButton* b : {retry_, edit_, remove_}) buttons->addWidget(b);
  // The stretch keeps the buttons packed to the left.
  buttons->addStretch(1);
  column->addLayout(buttons);
}

// OutboxView reuses tiles by position, so one tile may render a different entry each time.
// Everything shown is therefore set on every call.
void OutboxItemTile::render(const app::OutboxEntry& e, const Theme& theme) {
  id_ = e.id;
  // An empty subject shows a placeholder, which also serves as the tile's accessible name.
  const QString subject = e.subject.empty() ? QStringLiteral("（无主题）") : qs(e.subject);
  subject_->setText(subject);
  subject_->setColor(theme.Text);
  state_->setText(outboxStateText(e));
  state_->setColor(stateColor(e, theme));
  detail_->setText(outboxDetailText(e, app_.shell().now()));
  detail_->setColor(theme.TextMuted);
  const bool danger = isState(e, store::kOutboxFailed) || isState(e, store::kOutboxPaused);
  // setStyleSheet repolishes, so it runs only when darkness or danger changes. errorStyled_ starts
  // empty, so the first render always styles the label.
  if (errorStyled_ != std::pair(theme.dark, danger)) {
    errorStyled_ = std::pair(theme.dark, danger);
    error_->setStyleSheet(labelStyle(uiStyle().outbox.errorSize, danger ? theme.Danger : theme.TextMuted));
  }
  if (error_->text() != qs(e.lastError)) error_->setText(qs(e.lastError));
  // The server text takes no space while there is none.
  error_->setVisible(!e.lastError.empty());
  error_->setAccessibleName(qs(e.lastError));
  setColors(theme.Surface, theme.SurfaceHover, theme.Border);
  setAccessibleName(subject);
  // While a pass holds the item, all three actions are disabled.
  retry_->setEnabled(!claimed(e));
  edit_->setEnabled(!claimed(e));
  remove_->setEnabled(!claimed(e));
  for (TextButton* b : {retry_, edit_, remove_}) {
    b->setTheme(theme);
    // Several tiles have the same three buttons: each says whose it is.
    b->setAccessibleDescription(subject);
  }
}

// Header, divider, then the scrolling tile list and an empty state. The last two share the
// stretch, and render shows only one of them.
OutboxView::OutboxView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("outboxPane"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  divider_ = new Divider(Qt::Horizontal, this);
  column->addWidget(divider_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("outboxScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Existing comment kept as is.
  scroll_->setFocusPolicy(Qt::NoFocus);  // Tab goes to the tiles' buttons, which it scrolls into view
  items_ = new QWidget(scroll_);
  items_->setObjectName(QStringLiteral("outboxItems"));
  itemsLayout_ = new QVBoxLayout(items_);
  itemsLayout_->setContentsMargins(uiStyle().outbox.listPadding);
  itemsLayout_->setSpacing(uiStyle().outbox.tileGap);
  // The stretch stays last so tiles sit at the top. New tiles are inserted before it.
  itemsLayout_->addStretch(1);
  scroll_->setWidget(items_);
  column->addWidget(scroll_, 1);
  empty_ = new EmptyState(QStringLiteral("send"), this);
  empty_->setTexts(QStringLiteral("发件箱是空的"), QStringLiteral("没有等待发送的邮件"));
  empty_->hide();
  column->addWidget(empty_, 1);

  // Escape goes back to the list; the shortcut lives only while the view is shown.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { close(); });
}

QWidget* OutboxView::buildHeader() {
  const ListHeaderStyle& s = uiStyle().listHeader;
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(s.padding);
  row->setSpacing(s.titleGap);
  // A copy of the shared icon button style, so changing the icon size here leaves other buttons
  // alone.
  IconButtonStyle button = uiStyle().iconButton;
  button.iconSize = uiStyle().outbox.backIconSize;
  back_ = new IconButton(QStringLiteral("arrow-left"), QStringLiteral("返回邮件列表"), button, header);
  back_->setLabels(QStringLiteral("返回"), QStringLiteral("返回邮件列表"));
  connect(back_, &QAbstractButton::clicked, this, [this] { close(); });
  title_ = new ElidedLabel(s.titleSize, true, header);
  title_->setText(QStringLiteral("发件箱"));
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  count_ = new QLabel(header);
  count_->setTextFormat(Qt::PlainText);
  row->addWidget(back_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addWidget(count_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // The window has no system title bar: the header's empty parts move it too.
  new DragArea(header);
  return header;
}

// Style sheets re-polish their subtree, so they are set only when the brightness changes.
void OutboxView::applyTheme(const Theme& theme) {
  // styledDark_ starts empty, so the first call always applies the style.
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const ListHeaderStyle& h = uiStyle().listHeader;
  setStyleSheet(QStringLiteral("#outboxPane, #outboxScroll, #outboxItems { background: %1; }")
                    .arg(cssColor(theme.Background)));
  title_->setColor(theme.Text);
  count_->setStyleSheet(labelStyle(h.countSize, theme.TextMuted));
  back_->setTheme(theme);
  divider_->setColor(theme.Border);
  empty_->setTheme(theme);
}

// Reconciles tiles with App::outboxItems by position. Extra tiles are removed from the end,
// missing ones are appended, and each tile is then rendered with the entry at its index.
void OutboxView::render(const Theme& theme) {
  applyTheme(theme);
  const std::vector<app::OutboxEntry>& entries = app_.outboxItems;
  count_->setText(QStringLiteral("%1 封").arg(entries.size()));

  // Taken before tiles are removed, since removing a tile that holds the focus moves it elsewhere.
  const bool focusWasInTiles = items_->isAncestorOf(QApplication::focusWidget());
  while (tiles_.size() > entries.size()) {
    OutboxItemTile* tile = tiles_.back();
    tiles_.pop_back();
    itemsLayout_->removeWidget(tile);
    // Hidden at once, because deleteLater destroys the tile only when control returns to the event
    // loop.
    tile->hide();
    tile->deleteLater();
  }
  while (tiles_.size() < entries.size()) {
    auto* tile = new OutboxItemTile(app_, items_);
    // Index tiles_.size() places the new tile after the existing ones and before the trailing
    // stretch.
    itemsLayout_->insertWidget(static_cast<int>(tiles_.size()), tile);
    tiles_.push_back(tile);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) tiles_[i]->render(entries[i], theme);
  // A removed tile took the focus with it: it comes back to the view rather than to nothing.
  if (focusWasInTiles && !items_->isAncestorOf(QApplication::focusWidget())) takeFocus();

  // Exactly one of the list and the empty state is visible.
  scroll_->setVisible(!entries.empty());
  empty_->setVisible(entries.empty());
}

void OutboxView::takeFocus() { back_->setFocus(Qt::OtherFocusReason); }

// Only clears the App's flag and asks for a render; the view is swapped out by the render that
// follows.
void OutboxView::close() {
  app_.showOutbox = false;
  app_.invalidate();
}

}  // namespace ui
