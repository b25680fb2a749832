// The two bars above the message list that offer to take an action back while its time lasts: the last
// single move, and the message queued for sending.
#pragma once

#include <QWidget>
#include <chrono>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;
class QTimer;

namespace ui {

class TextButton;

// "已移走「subject」" with the subject cut to 28 characters and "…".
[[nodiscard]] QString undoMoveText(const std::string& subject);

// The whole seconds the send-undo bar counts: the time left rounded up (4.2 s → 5), at least 1.
[[nodiscard]] int sendUndoSeconds(std::chrono::nanoseconds left);
// "%d 秒后发送「subject」" with the subject cut to 22 characters and "…".
[[nodiscard]] QString sendUndoText(int seconds, const std::string& subject);

// What both bars share: an icon, a text that takes the room, "撤销", and a timer that redraws while the bar
// shows, so it counts and goes by itself once its time is over.
class TimedBar : public QWidget {
  Q_OBJECT
 public:
  [[nodiscard]] QLabel* text() const { return text_; }
  [[nodiscard]] TextButton* undoButton() const { return undo_; }
  [[nodiscard]] bool ticking() const;

 protected:
  TimedBar(app::App& app, const QString& icon, int iconSize, const QMargins& padding, int gap, int tickMs,
           QWidget* parent);
  // Shows or hides the bar and runs its timer while shown; false when hidden.
  bool showBar(bool shown);
  void setBarText(const QString& text, double size, const QColor& color, const QColor& iconColor, const Theme& theme);

  app::App& app_;
  Theme theme_;

 private:
  QLabel* text_ = nullptr;
  TextButton* undo_ = nullptr;
  QTimer* tick_ = nullptr;
};

// The last single move.
class UndoBar final : public TimedBar {
  Q_OBJECT
 public:
  UndoBar(app::App& app, QWidget* parent);
  void render(const Theme& theme);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The message queued for sending. Whether 撤销 still takes it back is the logic's decision when pressed.
class SendUndoBar final : public TimedBar {
  Q_OBJECT
 public:
  SendUndoBar(app::App& app, QWidget* parent);
  void render(const Theme& theme);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
