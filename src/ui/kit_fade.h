// Colour-animated backgrounds of the kit: a row's or a tile's background moves to a new colour over a fixed
// time rather than jumping, on a clock that tests can drive.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QWidget>
#include <functional>

#include "ui/theme.h"

class QTimer;

namespace ui {

// The colour of a background moving from `from` to `to`, elapsedMs into a move of durationMs, at constant
// speed. A transparent end takes the other end's hue, so a fade in or out only changes the alpha.
[[nodiscard]] QColor fadeColor(const QColor& from, const QColor& to, qint64 elapsedMs, int durationMs);

// Where one background stands: the colour it left, the colour it goes to, and when it set off.
class ColorFade {
 public:
  // The colour at nowMs on the way to target. A target other than the one it goes to starts a new move from
  // the colour shown now (a move turned round halfway does not jump); the first call shows its target at
  // once, so a row that appears does not fade in.
  QColor step(const QColor& target, qint64 nowMs, int durationMs);
  // Whether the last call started a move.
  [[nodiscard]] bool started() const { return started_; }

 private:
  QColor from_;
  QColor to_;
  qint64 since_ = 0;
  bool set_ = false;
  bool started_ = false;
};

// The time of one widget's fades and the frames that show them: while a move runs the widget repaints every
// frame; when none runs no timer ticks. Tests set the clock to step through a move.
class FadeClock final : public QObject {
  Q_OBJECT
 public:
  FadeClock(QWidget* surface, int durationMs);
  // The colour of fade now on its way to target; a move that starts here starts the frames.
  QColor colorOf(ColorFade& fade, const QColor& target);
  [[nodiscard]] qint64 now() const;
  [[nodiscard]] int duration() const { return duration_; }
  // Whether frames tick (a move runs).
  [[nodiscard]] bool running() const;
  // Milliseconds from any fixed start; the default is the time since this clock was made.
  void setClock(std::function<qint64()> clock);

 private:
  QWidget* surface_;
  int duration_;
  QTimer* frames_ = nullptr;
  QElapsedTimer elapsed_;
  std::function<qint64()> clock_;
  qint64 lastStart_ = 0;
};

// A rounded tile whose background fades between its plain and its hovered colour; its children are its
// content (a hover over a child still hovers the tile).
class FadingTile : public QWidget {
  Q_OBJECT
 public:
  FadingTile(int radius, int durationMs, QWidget* parent);
  void setColors(const QColor& plain, const QColor& hovered, const QColor& border);
  [[nodiscard]] bool hovered() const { return hovered_; }
  // The colour the background settles on in the tile's state.
  [[nodiscard]] QColor targetColor() const { return hovered_ ? hover_ : plain_; }
  [[nodiscard]] FadeClock& fadeClock() const { return *clock_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
  QColor plain_;
  QColor hover_;
  QColor border_;
  ColorFade fade_;
  FadeClock* clock_ = nullptr;
  bool hovered_ = false;
};

}  // namespace ui
