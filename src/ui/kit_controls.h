// Small controls of the widget kit: segmented control, switch, avatar, badge, spinner, dot, divider and
// a one-line elided label. Text is always drawn as plain text.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QWidget>

#include "ui/kit_buttons.h"
#include "ui/kit_style.h"
#include "ui/theme.h"

class QButtonGroup;

namespace ui {

// Initials for an avatar: a name starting with a CJK character gives that character; other names give
// the first letters of their first two words, upper-cased ("Li Wei" → "LW", "alice" → "A"); an empty
// or symbol-only name gives "?".
[[nodiscard]] QString avatarInitials(const QString& name);

// Paints a round avatar with initials into box.
void paintAvatar(QPainter& p, const QRect& box, const QString& initials, const Theme& theme);

// A count badge: its size for a text, and painting it into box.
[[nodiscard]] QSize badgeSize(const QString& text);
void paintBadge(QPainter& p, const QRect& box, const QString& text, const QColor& background, const QColor& color);

// One option of a segmented control.
class SegmentButton final : public KitButton {
  Q_OBJECT
 public:
  SegmentButton(const QString& text, QWidget* parent);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row of exclusive options; `changed` fires only for the user's picks, never for setCurrent.
class SegmentedControl final : public QWidget {
  Q_OBJECT
 public:
  SegmentedControl(const QStringList& options, QWidget* parent);
  void setCurrent(int index);
  [[nodiscard]] int current() const;
  void setTheme(const Theme& theme);
  [[nodiscard]] SegmentButton* segment(int index) const;

 Q_SIGNALS:
  void changed(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QButtonGroup* group_ = nullptr;
  Theme theme_;
};

// An on/off switch.
class Switch final : public KitButton {
  Q_OBJECT
 public:
  Switch(const QString& label, QWidget* parent);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QColor trackColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class Avatar final : public QWidget {
  Q_OBJECT
 public:
  Avatar(int size, QWidget* parent);
  void setName(const QString& name);
  [[nodiscard]] QString initials() const { return initials_; }
  void setTheme(const Theme& theme);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString initials_;
  Theme theme_;
};

// A filled round box: the status dot, the unread dot.
class Dot final : public QWidget {
  Q_OBJECT
 public:
  Dot(int size, int radius, QWidget* parent);
  void setColor(const QColor& color);
  [[nodiscard]] QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  int radius_;
};

// A count badge as a widget.
class Badge final : public QWidget {
  Q_OBJECT
 public:
  explicit Badge(QWidget* parent);
  void setText(const QString& text);
  [[nodiscard]] QString text() const { return text_; }
  void setColors(const QColor& background, const QColor& color);
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor background_;
  QColor color_;
};

// A spinning "loader-circle": one turn per second while visible.
class Spinner final : public QWidget {
  Q_OBJECT
 public:
  Spinner(int size, QWidget* parent);
  void setColor(const QColor& color);
  [[nodiscard]] double angle() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  QColor color_;
  class QTimer* timer_ = nullptr;
  QElapsedTimer clock_;
};

// A one-pixel line in Border.
class Divider final : public QWidget {
  Q_OBJECT
 public:
  Divider(Qt::Orientation orientation, QWidget* parent);
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// One line of plain text, cut with an ellipsis when it does not fit; the full text is its accessible
// name and, when cut, its tooltip.
class ElidedLabel final : public QWidget {
  Q_OBJECT
 public:
  ElidedLabel(double fontSize, bool bold, QWidget* parent);
  void setText(const QString& text);
  [[nodiscard]] QString text() const { return text_; }
  void setColor(const QColor& color);
  [[nodiscard]] QColor color() const { return color_; }
  // The text as drawn at the current width.
  [[nodiscard]] QString shownText() const;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateTooltip();
  // Kept apart from the widget's font, which the window's style sheet sets for every widget.
  QFont font_;
  QString text_;
  QColor color_;
};

}  // namespace ui
