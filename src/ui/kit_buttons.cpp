// Kit buttons: painting from the theme, hover, focus ring, spinning icons and the busy state.
#include "ui/kit_buttons.h"

#include <QEnterEvent>
#include <QPainter>
#include <QTimer>

#include "ui/icons.h"

namespace ui {

void fillRounded(QPainter& p, const QRectF& rect, const QColor& color, qreal radius) {
  // A fully transparent colour draws nothing. save and restore keep the caller's pen and brush.
  if (color.alpha() == 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRoundedRect(rect, radius, radius);
  p.restore();
}

double spinAngle(qint64 elapsedMs, int periodMs) {
  // A non-positive period returns 0, so the modulo below never divides by zero.
  if (periodMs <= 0) return 0;
  // The angle is the fraction of the current period that has passed: 1500 ms with a 1000 ms period
  // gives 500/1000 of a turn, which is 180°.
  return 360.0 * static_cast<double>(elapsedMs % periodMs) / periodMs;
}

namespace {

// A timer that repaints the widget every frame while an icon spins.
QTimer* startSpin(QWidget* widget, QElapsedTimer& clock) {
  // Parenting the timer to the widget frees it with the widget. Restarting the clock makes each
  // spin start at 0°.
  auto* timer = new QTimer(widget);
  timer->setInterval(uiStyle().spinner.frameMs);
  QObject::connect(timer, &QTimer::timeout, widget, qOverload<>(&QWidget::update));
  timer->start();
  clock.start();
  return timer;
}

void drawIcon(QPainter& p, const QString& name, int size, const QColor& color, const QRectF& box, double angle,
              qreal dpr) {
  const QPixmap pixmap = icons().pixmap(name, size, color, dpr);
  if (pixmap.isNull()) return;
  p.save();
  // Translating to the box centre and drawing offset by half the size makes the rotation turn the
  // icon about its own centre.
  p.translate(box.center());
  if (angle != 0) p.rotate(angle);
  p.drawPixmap(QPointF(-size / 2.0, -size / 2.0), pixmap);
  p.restore();
}

}  // namespace

KitButton::KitButton(QWidget* parent) : QAbstractButton(parent) {
  // Strong focus lets both Tab and clicks focus the button, which is what makes paintFocusRing
  // draw.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void KitButton::setTheme(const Theme& theme) {
  theme_ = theme;
  update();
}

void KitButton::enterEvent(QEnterEvent* event) {
  // The hovered_ flag chooses the background and icon colours on the next paint.
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void KitButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void KitButton::paintFocusRing(QPainter& p, int radius) const {
  if (!hasFocus()) return;
  const int ring = uiStyle().focusRing;
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(theme_.Focus, ring));
  // The rect is inset by half the pen width so the whole stroke stays inside the widget: a 2-pixel
  // ring is inset by 1 on each side.
  p.drawRoundedRect(QRectF(rect()).adjusted(ring / 2.0, ring / 2.0, -ring / 2.0, -ring / 2.0), radius, radius);
  p.restore();
}

IconButton::IconButton(const QString& icon, const QString& tooltip, const IconButtonStyle& style, QWidget* parent)
    : KitButton(parent), icon_(icon), style_(style) {
  setFixedSize(style_.width, style_.height);
  // The tooltip also serves as the accessible name.
  setLabels(tooltip, tooltip);
}

void IconButton::setIcon(const QString& icon) {
  if (icon == icon_) return;
  icon_ = icon;
  update();
}

void IconButton::setLabels(const QString& accessibleName, const QString& tooltip) {
  // Each label is only set when it differs from the current one.
  if (accessibleName != this->accessibleName()) setAccessibleName(accessibleName);
  if (tooltip != toolTip()) setToolTip(tooltip);
}

void IconButton::setIconColor(const QColor& color) {
  if (color == iconColor_) return;
  iconColor_ = color;
  update();
}

void IconButton::setIconVisible(bool visible) {
  if (visible == iconVisible_) return;
  iconVisible_ = visible;
  update();
}

void IconButton::setSpinning(bool spinning) {
  if (spinning == this->spinning()) return;
  // Starting creates a repaint timer and restarts the clock. Stopping deletes the timer, which
  // ends the repaints.
  if (spinning) {
    spinTimer_ = startSpin(this, spinClock_);
  } else {
    delete spinTimer_;
    spinTimer_ = nullptr;
  }
  update();
}

double IconButton::angle() const { return spinning() ? spinAngle(spinClock_.elapsed(), uiStyle().spinner.periodMs) : 0; }

QColor IconButton::iconColor() const {
  // An explicitly set valid colour wins. The default QColor is invalid, so otherwise the colour
  // follows hover.
  if (iconColor_.isValid()) return iconColor_;
  return hovered() ? theme().Text : theme().TextMuted;
}

QColor IconButton::backgroundColor() const {
  if (isDown()) return theme().SurfacePressed;
  // The transparent idle colour makes fillRounded skip the background.
  return hovered() ? theme().SurfaceHover : QColor(Qt::transparent);
}

QSize IconButton::sizeHint() const { return {style_.width, style_.height}; }

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  fillRounded(p, rect(), backgroundColor(), style_.radius);
  if (iconVisible_) drawIcon(p, icon_, style_.iconSize, iconColor(), rect(), angle(), devicePixelRatioF());
  paintFocusRing(p, style_.radius);
}

PrimaryButton::PrimaryButton(const QString& icon, const QString& text, QWidget* parent)
    : KitButton(parent), icon_(icon), idleText_(text) {
  setText(text);
  setAccessibleName(text);
  setFixedHeight(uiStyle().primaryButton.height);
}

void PrimaryButton::setBusy(bool busy, const QString& busyText) {
  if (busy == busy_) return;
  busy_ = busy;
  // Disabling while busy blocks further clicks. An empty busyText keeps the idle label, and the
  // accessible name follows the shown text.
  setEnabled(!busy);
  setText(busy && !busyText.isEmpty() ? busyText : idleText_);
  setAccessibleName(text());
  if (busy) {
    spinTimer_ = startSpin(this, spinClock_);
  } else {
    delete spinTimer_;
    spinTimer_ = nullptr;
  }
  update();
}

QColor PrimaryButton::backgroundColor() const {
  // The disabled check comes first, so a busy button shows InactiveAccent rather than hover or
  // pressed colours.
  if (!isEnabled()) return theme().InactiveAccent;
  if (isDown()) return theme().AccentPressed;
  return hovered() ? theme().AccentHover : theme().Accent;
}

QSize PrimaryButton::sizeHint() const {
  const PrimaryButtonStyle& s = uiStyle().primaryButton;
  const int textWidth = QFontMetrics(fontAt(s.fontSize, true)).horizontalAdvance(text());
  // The height doubles as horizontal padding: height 36, icon 16, gap 8 and text 50 give a width
  // of 110.
  return {s.height + s.iconSize + s.gap + textWidth, s.height};
}

void PrimaryButton::paintEvent(QPaintEvent*) {
  const PrimaryButtonStyle& s = uiStyle().primaryButton;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  p.drawRoundedRect(rect(), s.radius, s.radius);
  const QFont font = fontAt(s.fontSize, true);
  const int textWidth = QFontMetrics(font).horizontalAdvance(text());
  // While busy, the loader icon replaces the configured icon even when none was configured.
  const QString icon = busy_ ? QStringLiteral("loader-circle") : icon_;
  const int iconWidth = icon.isEmpty() ? 0 : s.iconSize + s.gap;
  // The icon and text are centred as one group: width 110, icon width 24 and text 50 give left 18.
  const int left = (width() - iconWidth - textWidth) / 2;
  if (!icon.isEmpty()) {
    const double turn = busy_ ? spinAngle(spinClock_.elapsed(), uiStyle().spinner.periodMs) : 0;
    drawIcon(p, icon, s.iconSize, theme().AccentText, QRectF(left, 0, s.iconSize, height()), turn,
             devicePixelRatioF());
  }
  p.setFont(font);
  p.setPen(theme().AccentText);
  p.drawText(QRect(left + iconWidth, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  paintFocusRing(p, s.radius);
}

TextButton::TextButton(const QString& text, QWidget* parent)
    : KitButton(parent), fontSize_(uiStyle().textButton.fontSize), padding_(uiStyle().textButton.padding) {
  setText(text);
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor TextButton::backgroundColor() const {
  if (isDown()) return theme().SurfacePressed;
  return hovered() ? theme().SurfaceHover : theme().Surface;
}

QSize TextButton::sizeHint() const {
  const QFontMetrics metrics(fontAt(fontSize_));
  return {metrics.horizontalAdvance(text()) + padding_.left() + padding_.right(),
          metrics.height() + padding_.top() + padding_.bottom()};
}

void TextButton::setMetrics(double fontSize, const QMargins& padding) {
  fontSize_ = fontSize;
  padding_ = padding;
  // updateGeometry is needed because sizeHint depends on the font size and padding.
  updateGeometry();
  update();
}

void TextButton::paintEvent(QPaintEvent*) {
  const TextButtonStyle& s = uiStyle().textButton;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme().Border, 1));
  p.setBrush(backgroundColor());
  // Insetting by half a pixel puts the 1-pixel border on whole pixels so it is not half clipped at
  // the edges.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
  p.setFont(fontAt(fontSize_));
  p.setPen(isEnabled() ? theme().Text : theme().TextMuted);
  p.drawText(rect(), Qt::AlignCenter, text());
  paintFocusRing(p, s.radius);
}

}  // namespace ui
