// Layout pieces of the kit: a wrapping flow layout, a centred column of bounded width, the error banner
// row, and the filter that lets empty parts of a frameless window drag it.
#pragma once

#include <QLayout>
#include <QObject>
#include <QWidget>
#include <optional>
#include <vector>

#include "ui/kit_buttons.h"
#include "ui/theme.h"

class QLabel;

namespace ui {

// Lays its items out left to right and wraps onto the next line when the width runs out.
class FlowLayout final : public QLayout {
 public:
  FlowLayout(QWidget* parent, int hSpacing, int vSpacing);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override;
  [[nodiscard]] int count() const override { return static_cast<int>(items_.size()); }
  [[nodiscard]] QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  void setGeometry(const QRect& rect) override;
  [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
  [[nodiscard]] QSize minimumSize() const override;

 private:
  int place(const QRect& rect, bool apply) const;
  std::vector<QLayoutItem*> items_;
  int hSpacing_;
  int vSpacing_;
};

// Holds one content widget centred horizontally, no wider than maxWidth.
class CentredColumn final : public QWidget {
  Q_OBJECT
 public:
  CentredColumn(int maxWidth, QWidget* parent);
  void setContent(QWidget* content);
  [[nodiscard]] QWidget* content() const { return content_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeContent();
  QWidget* content_ = nullptr;
  int maxWidth_;
};

// Drags that start on the empty parts of a widget (and its passive children: labels, frames) move the
// window; presses on controls are theirs.
class DragArea final : public QObject {
  Q_OBJECT
 public:
  explicit DragArea(QWidget* area);
  // Whether a press at pos (in the area's coordinates) would drag the window.
  [[nodiscard]] bool dragsAt(const QPoint& pos) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* area_;
  std::optional<QPoint> pressedAt_;  // a left press on an empty part that has not become a move yet
};

// Whether w is something the user works with (a button, a field, a list), as opposed to decoration.
[[nodiscard]] bool isControl(const QWidget* w);

// The centred state of an empty list: an icon, a title and an optional hint, all in TextMuted, as plain text.
class EmptyState final : public QWidget {
  Q_OBJECT
 public:
  EmptyState(const QString& icon, QWidget* parent);
  void setTheme(const Theme& theme);
  // An empty hint is not shown.
  void setTexts(const QString& title, const QString& hint);
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString hint() const;  // empty while none is shown

 private:
  QString icon_;
  QLabel* iconLabel_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
};

// A row with an icon, a wrapping plain-text message and an optional button, on a tinted background.
class BannerRow final : public QWidget {
  Q_OBJECT
 public:
  BannerRow(const QString& icon, const QString& buttonText, QWidget* parent);
  void setText(const QString& text);
  [[nodiscard]] QString text() const;
  void setTheme(const Theme& theme, const QColor& background, const QColor& foreground);
  [[nodiscard]] TextButton* button() const { return button_; }
  [[nodiscard]] QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString icon_;
  QLabel* iconLabel_ = nullptr;
  QLabel* label_ = nullptr;
  TextButton* button_ = nullptr;
  QColor background_;
};

}  // namespace ui
