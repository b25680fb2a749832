// The message list element: a virtualised list of painted rows that reports the user's gestures (picks
// with their modifiers, keyboard moves, clicks on a row's star and actions) and keeps only what Qt needs
// between redraws: hover and the current index.
#pragma once

#include <QListView>
#include <map>

#include "ui/kit_fade.h"
#include "ui/list_models.h"

namespace ui {

// How a pick changes the multi-selection.
enum class PickMode { Only, Toggle, Extend };

class MessageListWidget final : public QListView {
  Q_OBJECT
 public:
  explicit MessageListWidget(QWidget* parent);
  void setTheme(const Theme& theme);
  [[nodiscard]] const Theme& theme() const { return theme_; }
  [[nodiscard]] MessageModel& rows() const { return *model_; }
  // Moves the current index without reporting a pick (the App already knows).
  void showCurrent(int row);
  [[nodiscard]] int hoveredRow() const { return hoveredRow_; }
  [[nodiscard]] RowControl hoveredControl() const { return hoveredControl_; }
  // The state paintRow gets for a row.
  [[nodiscard]] RowState stateOf(int row, bool highlighted) const;
  [[nodiscard]] FadeClock& fadeClock() const { return *fadeClock_; }

 Q_SIGNALS:
  void picked(int row, ui::PickMode mode);
  void selectAllRequested();
  void controlClicked(int row, ui::RowControl control);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void setHover(int row, RowControl control);
  // The row's background now: moving towards the colour of its state once that changed.
  [[nodiscard]] QColor fadedBackground(int row, const RowState& state) const;
  [[nodiscard]] RowControl controlAt(const QPoint& pos, int row) const;

  MessageModel* model_ = nullptr;
  MessageDelegate* delegate_ = nullptr;
  int hoveredRow_ = -1;
  RowControl hoveredControl_ = RowControl::None;
  RowControl pressedControl_ = RowControl::None;
  int pressedRow_ = -1;
  bool quiet_ = false;  // the current index moves because of a redraw, not the user
  Theme theme_;
  // Background moves per row, by message key.
  mutable std::map<app::MessageKey, ColorFade> fades_;
  FadeClock* fadeClock_ = nullptr;
};

}  // namespace ui
