// The message list element: gestures in, painted rows out.
#include "ui/message_list_widget.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/kit_style.h"

namespace ui {

namespace {
PickMode modeFor(Qt::KeyboardModifiers modifiers) {
  // Shift wins when Shift and Control are both held.
  if (modifiers & Qt::ShiftModifier) return PickMode::Extend;
  if (modifiers & Qt::ControlModifier) return PickMode::Toggle;
  return PickMode::Only;
}
}  // namespace

MessageListWidget::MessageListWidget(QWidget* parent) : QListView(parent) {
  model_ = new MessageModel(this);
  // The delegate asks the widget for each row's hover, focus and fade state through stateOf when
  // it paints.
  delegate_ = new MessageDelegate(
      *model_, [this](int row, bool highlighted) { return stateOf(row, highlighted); }, this);
  setModel(model_);
  setItemDelegate(delegate_);
  setUniformItemSizes(true);
  setMouseTracking(true);
  // Qt's own selection is unused: ticks come from each entry's highlighted flag, and the current
  // index marks only the cursor.
  setSelectionMode(QAbstractItemView::NoSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("邮件列表"));
  fadeClock_ = new FadeClock(viewport(), uiStyle().row.backgroundFadeMs);
  // Fades belong to the rows shown; new rows start at their colour.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { fades_.clear(); });
}

void MessageListWidget::setTheme(const Theme& theme) {
  theme_ = theme;
  // A theme change drops the fades too, so no row fades from a colour of the old theme.
  fades_.clear();
  delegate_->setTheme(theme);
  viewport()->update();
}

void MessageListWidget::showCurrent(int row) {
  // A row out of range, such as -1 for no cursor, clears the current index.
  const QModelIndex target = row >= 0 && row < model_->rowCount() ? model_->index(row) : QModelIndex();
  if (currentIndex() == target) return;
  // quiet_ keeps currentChanged from sending picked, so a cursor set from the App does not come
  // back as a new pick.
  quiet_ = true;
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
  quiet_ = false;
}

RowState MessageListWidget::stateOf(int row, bool highlighted) const {
  RowState state;
  state.highlighted = highlighted;
  state.hovered = row == hoveredRow_;
  state.hoveredControl = state.hovered ? hoveredControl_ : RowControl::None;
  state.focused = hasFocus() && currentIndex().row() == row;
  state.background = fadedBackground(row, state);
  return state;
}

QColor MessageListWidget::fadedBackground(int row, const RowState& state) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  // The fade is kept per message key, not per row number, so it follows a message whose row moves;
  // fadeClock_ blends it toward the row's target background.
  return fadeClock_->colorOf(fades_[model_->rowAt(row).key], rowBackground(theme_, uiStyle().row, state));
}

RowControl MessageListWidget::controlAt(const QPoint& pos, int row) const {
  if (row < 0 || row >= model_->rowCount()) return RowControl::None;
  const MessageRowEntry& entry = model_->rowAt(row);
  RowState state = stateOf(row, entry.highlighted);
  // Controls are laid out as for a hovered row, so a row the pointer is newly over finds its
  // controls too.
  state.hovered = true;  // a pointer at pos is over the row
  return rowControlAt(pos, visualRect(model_->index(row)), entry.data, uiStyle().row, state);
}

void MessageListWidget::setHover(int row, RowControl control) {
  // Nothing is repainted unless the row or control changed; then only the old and new rows' rects
  // are.
  if (row == hoveredRow_ && control == hoveredControl_) return;
  const int old = hoveredRow_;
  hoveredRow_ = row;
  hoveredControl_ = control;
  if (old >= 0 && old < model_->rowCount()) viewport()->update(visualRect(model_->index(old)));
  if (row >= 0) viewport()->update(visualRect(model_->index(row)));
}

void MessageListWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  setHover(row, controlAt(pos, row));
}

void MessageListWidget::leaveEvent(QEvent* event) {
  setHover(-1, RowControl::None);
  QListView::leaveEvent(event);
}

void MessageListWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  // A press with another button, or below the last row, is taken here and does nothing.
  if (event->button() != Qt::LeftButton || row < 0) {
    event->accept();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  // A click on a row's control acts on release over the same control, like a button.
  pressedRow_ = row;
  pressedControl_ = controlAt(pos, row);
  // A press on a control does not pick the row; the control acts on release in mouseReleaseEvent.
  if (pressedControl_ == RowControl::None) {
    showCurrent(row);
    Q_EMIT picked(row, modeFor(event->modifiers()));
  }
  event->accept();
}

void MessageListWidget::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int row = indexAt(pos).row();
  const RowControl control = std::exchange(pressedControl_, RowControl::None);
  const int pressedRow = std::exchange(pressedRow_, -1);
  // The control acts only if the release lands on the same row and over the same control as the
  // press.
  if (control != RowControl::None && row == pressedRow && controlAt(pos, row) == control) {
    Q_EMIT controlClicked(row, control);
  }
  event->accept();
}

// A double click counts as one more press, so it picks as a single click does.
void MessageListWidget::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void MessageListWidget::keyPressEvent(QKeyEvent* event) {
  // Select-all is checked first, so its key never reaches the cursor keys or type-to-find.
  if (event->matches(QKeySequence::SelectAll)) {
    Q_EMIT selectAllRequested();
    return;
  }
  CursorAction action{};
  switch (event->key()) {
    case Qt::Key_Up: action = MoveUp; break;
    case Qt::Key_Down: action = MoveDown; break;
    case Qt::Key_PageUp: action = MovePageUp; break;
    case Qt::Key_PageDown: action = MovePageDown; break;
    case Qt::Key_Home: action = MoveHome; break;
    case Qt::Key_End: action = MoveEnd; break;
    default:
      // Letters no shortcut took: type-to-find by subject.
      QListView::keyPressEvent(event);
      return;
  }
  const QModelIndex target = moveCursor(action, event->modifiers());
  if (target.isValid()) {
    // The next key may come before the redraw: it moves on from here.
    showCurrent(target.row());
    // Shift extends the range from the anchor; Control is ignored for keys.
    Q_EMIT picked(target.row(), event->modifiers() & Qt::ShiftModifier ? PickMode::Extend : PickMode::Only);
    scrollTo(target);
  }
  event->accept();
}

void MessageListWidget::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  if (currentIndex().isValid()) viewport()->update(visualRect(currentIndex()));
}

void MessageListWidget::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  if (currentIndex().isValid()) viewport()->update(visualRect(currentIndex()));
}

void MessageListWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  // Only type-to-find moves the current index on its own; picks and redraws go through showCurrent.
  if (!quiet_ && current.isValid()) Q_EMIT picked(current.row(), PickMode::Only);
}

}  // namespace ui
