// Flow layout, centred column, drag areas and the banner row.
#include "ui/kit_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitterHandle>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/icons.h"
#include "ui/kit_style.h"

namespace ui {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  // Margins start at zero; place still honours any set later.
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  // The layout owns its items and deletes them here.
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

// Removes the item and hands ownership to the caller, who must delete it.
QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

// A dry run of place with apply false measures the height for a width without moving anything.
int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  // The largest minimum size of any single item, since wrapping can put each item on its own line.
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Lays items left to right in their size hints and starts a new line when the next item would pass
// the right edge. Returns the height used from rect's top, including margins; setGeometry and
// heightForWidth share it so measuring and placing agree.
int FlowLayout::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : items_) {
    // Hidden widgets report isEmpty, so they take no room.
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // The x > area.x() test keeps an item that is wider than the area on its own line instead of
    // wrapping before it. Example: a width of 100, items 60 and 50, spacing 8: the second item
    // would start at 68 and end at 118 > 100, so it wraps.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += lineHeight + vSpacing_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + hSpacing_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  // With no items this gives just the top and bottom margins, because y starts at rect.y plus the
  // top margin.
  return y + lineHeight - rect.y() + contentsMargins().bottom();
}

CentredColumn::CentredColumn(int maxWidth, QWidget* parent) : QWidget(parent), maxWidth_(maxWidth) {}

void CentredColumn::setContent(QWidget* content) {
  // deleteLater defers destroying the old content to the event loop. content must be non-null, as
  // it is dereferenced right after.
  if (content_ != nullptr) content_->deleteLater();
  content_ = content;
  content_->setParent(this);
  content_->show();
  placeContent();
  updateGeometry();
}

QSize CentredColumn::sizeHint() const {
  if (content_ == nullptr) return {};
  // Prefers the content's own width but never more than maxWidth.
  return {std::min(maxWidth_, content_->sizeHint().width()), content_->sizeHint().height()};
}

void CentredColumn::resizeEvent(QResizeEvent*) { placeContent(); }

void CentredColumn::placeContent() {
  if (content_ == nullptr) return;
  // Example: width 1000 and maxWidth 720 put the content at x = 140, 720 wide and full height.
  const int w = std::min(width(), maxWidth_);
  content_->setGeometry((width() - w) / 2, 0, w, height());
}

// Widgets the user works with directly: a press on them must not move the window.
bool isControl(const QWidget* w) {
  if (w == nullptr) return false;
  if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
      qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
      qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
      qobject_cast<const QSplitterHandle*>(w)) {
    return true;
  }
  // Selectable text is worked with too.
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    // A label counts only if the mouse can select its text or follow its links.
    return label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  }
  return false;
}

// Parented to the area, so the filter is destroyed with it.
DragArea::DragArea(QWidget* area) : QObject(area), area_(area) { area_->installEventFilter(this); }

bool DragArea::dragsAt(const QPoint& pos) const {
  if (!area_->rect().contains(pos)) return false;
  // Walks from the deepest child under the pointer up to the area, so a press on anything inside a
  // control, such as an icon in a button, counts as a press on that control.
  for (const QWidget* w = area_->childAt(pos); w != nullptr && w != area_; w = w->parentWidget()) {
    if (isControl(w)) return false;
  }
  return true;
}

// The move starts once the pointer has travelled, not at the press: a window manager that takes the pointer
// for a move at the press would swallow the second click of a double click, and a plain click on an empty
// part would start a move that waits for the next click to end.
bool DragArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched != area_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Only a left press on a draggable spot is consumed and remembered; every other press passes
      // through.
      if (mouse->button() != Qt::LeftButton || !dragsAt(mouse->position().toPoint())) return false;
      pressedAt_ = mouse->position().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!pressedAt_ || !(mouse->buttons() & Qt::LeftButton)) return false;
      // Moves below the platform's drag threshold are swallowed and the press is kept.
      if ((mouse->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return true;
      // Cleared before the system move, so later moves and the release pass through unfiltered.
      // windowHandle can be null before the window is created, and then no move starts.
      pressedAt_.reset();
      if (QWindow* handle = area_->window()->windowHandle()) handle->startSystemMove();
      return true;
    }
    case QEvent::MouseButtonRelease:
      // A release after a press that never became a move ends it and is consumed.
      if (!pressedAt_) return false;
      pressedAt_.reset();
      return true;
    default:
      return false;
  }
}

BannerRow::BannerRow(const QString& icon, const QString& buttonText, QWidget* parent) : QWidget(parent), icon_(icon) {
  const BannerStyle& s = uiStyle().banner;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(s.padding);
  row->setSpacing(s.gap);
  iconLabel_ = new QLabel(this);
  iconLabel_->setFixedSize(s.iconSize, s.iconSize);
  label_ = new QLabel(this);
  // Plain text, so the message is never read as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(iconLabel_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1);
  // Without button text the row gets no button, and setTheme skips it.
  if (!buttonText.isEmpty()) {
    button_ = new TextButton(buttonText, this);
    row->addWidget(button_, 0, Qt::AlignVCenter);
  }
}

void BannerRow::setText(const QString& text) {
  // An unchanged text skips setText, sparing the word-wrapped label a new layout.
  if (label_->text() != text) label_->setText(text);
}

QString BannerRow::text() const { return label_->text(); }

// The icon is recoloured by rendering it again and the text by a style sheet, while background_ is
// used by paintEvent. Until this is first called the row has no colours set.
void BannerRow::setTheme(const Theme& theme, const QColor& background, const QColor& foreground) {
  const BannerStyle& s = uiStyle().banner;
  background_ = background;
  iconLabel_->setPixmap(icons().pixmap(icon_, s.iconSize, foreground, devicePixelRatioF()));
  label_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(cssColor(foreground)).arg(s.fontSize));
  if (button_ != nullptr) button_->setTheme(theme);
  update();
}

void BannerRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
}

EmptyState::EmptyState(const QString& icon, QWidget* parent) : QWidget(parent), icon_(icon) {
  const EmptyStateStyle& s = uiStyle().empty;
  auto* column = new QVBoxLayout(this);
  column->setSpacing(s.gap);
  // The stretches above and below centre the icon, title and hint vertically.
  column->addStretch(1);
  iconLabel_ = new QLabel(this);
  iconLabel_->setFixedSize(s.iconSize, s.iconSize);
  title_ = new QLabel(this);
  hint_ = new QLabel(this);
  for (QLabel* label : {title_, hint_}) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
  }
  column->addWidget(iconLabel_, 0, Qt::AlignHCenter);
  column->addWidget(title_);
  column->addWidget(hint_);
  column->addStretch(1);
}

void EmptyState::setTheme(const Theme& theme) {
  const EmptyStateStyle& s = uiStyle().empty;
  // The icon pixmap is rendered again in TextMuted at the current device pixel ratio, so it must
  // be rebuilt on every theme change.
  iconLabel_->setPixmap(icons().pixmap(icon_, s.iconSize, theme.TextMuted, devicePixelRatioF()));
  auto style = [&theme](double size) {
    return QStringLiteral("font-size: %1px; color: %2; background: transparent;").arg(size).arg(cssColor(theme.TextMuted));
  };
  title_->setStyleSheet(style(s.titleSize));
  hint_->setStyleSheet(style(s.hintSize));
}

void EmptyState::setTexts(const QString& title, const QString& hint) {
  if (title_->text() != title) title_->setText(title);
  if (hint_->text() != hint) hint_->setText(hint);
  // An empty hint is hidden so it takes no space in the column.
  hint_->setVisible(!hint.isEmpty());
}

QString EmptyState::title() const { return title_->text(); }
// isVisibleTo(this) checks only the hint's own hidden state, so the answer is the same whether or
// not the EmptyState itself is shown.
QString EmptyState::hint() const { return hint_->isVisibleTo(this) ? hint_->text() : QString(); }

}  // namespace ui
