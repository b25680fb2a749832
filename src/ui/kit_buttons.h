// Buttons of the widget kit: icon-only, primary (with a busy state) and plain text buttons. Each paints
// itself from the theme and a style struct, and shows a focus ring while it has the keyboard focus.
#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>

#include "ui/kit_style.h"
#include "ui/theme.h"

class QTimer;

namespace ui {

// Fills a rounded rectangle; a fully transparent colour paints nothing.
void fillRounded(class QPainter& p, const QRectF& rect, const QColor& color, qreal radius);

// Rotation of a looping spinner at elapsedMs: one full turn per periodMs at constant speed.
[[nodiscard]] double spinAngle(qint64 elapsedMs, int periodMs);

// What all kit buttons share: the theme, hover tracking, the focus ring.
class KitButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit KitButton(QWidget* parent);
  void setTheme(const Theme& theme);
  [[nodiscard]] const Theme& theme() const { return theme_; }
  [[nodiscard]] bool hovered() const { return hovered_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintFocusRing(class QPainter& p, int radius) const;

 private:
  Theme theme_;
  bool hovered_ = false;
};

// An icon-only button. Its accessible name is its tooltip unless a separate label is given.
class IconButton final : public KitButton {
  Q_OBJECT
 public:
  IconButton(const QString& icon, const QString& tooltip, const IconButtonStyle& style, QWidget* parent);
  void setIcon(const QString& icon);
  [[nodiscard]] QString iconName() const { return icon_; }
  void setLabels(const QString& accessibleName, const QString& tooltip);
  // The icon colour; TextMuted unless set.
  void setIconColor(const QColor& color);
  // An icon-less button keeps its box (the hover-only star of a row).
  void setIconVisible(bool visible);
  // The icon turns once per second while spinning.
  void setSpinning(bool spinning);
  [[nodiscard]] bool spinning() const { return spinTimer_ != nullptr; }
  [[nodiscard]] QColor iconColor() const;
  [[nodiscard]] QColor backgroundColor() const;
  [[nodiscard]] double angle() const;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  IconButtonStyle style_;
  QColor iconColor_;
  bool iconVisible_ = true;
  QTimer* spinTimer_ = nullptr;
  QElapsedTimer spinClock_;
};

// The accent-coloured button of a screen's main action, with an optional icon. While busy it shows a
// spinning "loader-circle" and the busy label, and takes no clicks.
class PrimaryButton final : public KitButton {
  Q_OBJECT
 public:
  PrimaryButton(const QString& icon, const QString& text, QWidget* parent);
  void setBusy(bool busy, const QString& busyText = {});
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] QColor backgroundColor() const;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  QString idleText_;
  bool busy_ = false;
  QTimer* spinTimer_ = nullptr;
  QElapsedTimer spinClock_;
};

// A small plain button with a text ("知道了", "重试").
class TextButton final : public KitButton {
  Q_OBJECT
 public:
  TextButton(const QString& text, QWidget* parent);
  [[nodiscard]] QColor backgroundColor() const;
  [[nodiscard]] QSize sizeHint() const override;
  // A smaller (or larger) button than the kit's: its text size and padding.
  void setMetrics(double fontSize, const QMargins& padding);
  [[nodiscard]] double fontSize() const { return fontSize_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fontSize_;
  QMargins padding_;
};

}  // namespace ui
