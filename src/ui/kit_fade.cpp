// Colour-animated backgrounds: the colour maths, one background's move, the frames, and the fading tile.
#include "ui/kit_fade.h"

#include <QPainter>
#include <QTimer>

#include "ui/kit_style.h"

namespace ui {

// The ends are clamped: a non-positive duration or elapsed time at or past the end gives to, and
// elapsed ≤ 0 gives from. Each channel is mixed linearly and rounded: black to white, 50 of 200
// ms, gives t = 0.25 and 255·0.25 + 0.5 = 64.25, so 64.
QColor fadeColor(const QColor& from, const QColor& to, qint64 elapsedMs, int durationMs) {
  if (durationMs <= 0 || elapsedMs >= durationMs) return to;
  if (elapsedMs <= 0) return from;
  const double t = static_cast<double>(elapsedMs) / durationMs;
  // Fading white to transparent keeps r, g and b at 255 while alpha goes 255→0, instead of passing
  // through dark grey.
  const QColor a = from.alpha() == 0 ? QColor(to.red(), to.green(), to.blue(), 0) : from;
  const QColor b = to.alpha() == 0 ? QColor(from.red(), from.green(), from.blue(), 0) : to;
  auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

QColor ColorFade::step(const QColor& target, qint64 nowMs, int durationMs) {
  // Cleared on every call, so started() reports only the latest step.
  started_ = false;
  if (!set_) {
    set_ = true;
    from_ = to_ = target;
    since_ = nowMs;
    return target;
  }
  // The colour on the current move; a new target starts its move from this exact colour.
  const QColor now = fadeColor(from_, to_, nowMs - since_, durationMs);
  if (target == to_) return now;
  from_ = now;
  to_ = target;
  since_ = nowMs;
  started_ = true;
  return now;
}

FadeClock::FadeClock(QWidget* surface, int durationMs) : QObject(surface), surface_(surface), duration_(durationMs) {
  elapsed_.start();
  frames_ = new QTimer(this);
  frames_->setInterval(uiStyle().spinner.frameMs);
  connect(frames_, &QTimer::timeout, this, [this] {
    surface_->update();
    // Every tick repaints; after the duration has passed since the latest start, one last repaint
    // shows the end colour and the timer stops.
    if (now() - lastStart_ >= duration_) frames_->stop();
  });
}

qint64 FadeClock::now() const { return clock_ ? clock_() : elapsed_.elapsed(); }

bool FadeClock::running() const { return frames_->isActive(); }

void FadeClock::setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

QColor FadeClock::colorOf(ColorFade& fade, const QColor& target) {
  const qint64 t = now();
  const QColor color = fade.step(target, t, duration_);
  if (fade.started()) {
    // Recording the latest start means a move begun while frames run keeps them going for its full
    // duration.
    lastStart_ = t;
    if (!frames_->isActive()) frames_->start();
  }
  return color;
}

FadingTile::FadingTile(int radius, int durationMs, QWidget* parent)
    : QWidget(parent), radius_(radius), clock_(new FadeClock(this, durationMs)) {
  setAttribute(Qt::WA_Hover);
}

void FadingTile::setColors(const QColor& plain, const QColor& hovered, const QColor& border) {
  plain_ = plain;
  hover_ = hovered;
  border_ = border;
  update();
}

void FadingTile::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void FadingTile::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void FadingTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(border_.isValid() && border_.alpha() > 0 ? QPen(border_, 1) : QPen(Qt::NoPen));
  // The fade advances only when the tile paints: hover events call update and the clock's frames
  // repaint while a move runs.
  p.setBrush(clock_->colorOf(fade_, targetColor()));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace ui
