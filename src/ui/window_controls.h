// The caption strip of frameless windows: drag area plus minimise, maximise/restore and close buttons.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/app.h"
#include "ui/theme.h"

namespace ui {

// One caption button as the strip draws it.
struct CaptionButtonSpec {
  QString icon;
  QString tooltip;
  bool isClose = false;
  bool isMaximize = false;  // the maximise/restore button
  std::function<void()> action;
};

// The buttons, left to right, for a maximised flag and the actions that exist.
[[nodiscard]] std::vector<CaptionButtonSpec> captionButtons(bool maximized, std::function<void()> minimize,
                                                            std::function<void()> toggleMaximize,
                                                            std::function<void()> close);

// The chrome for a window: its own state and actions, or the captured main-window chrome without one.
[[nodiscard]] app::WindowChrome chromeFor(const app::App& a, const std::shared_ptr<app::Window>& window);

class CaptionButton final : public QAbstractButton {
  Q_OBJECT
 public:
  CaptionButton(const CaptionButtonSpec& spec, QWidget* parent);
  void setTheme(const Theme& theme);
  [[nodiscard]] const CaptionButtonSpec& spec() const { return spec_; }
  // The icon and colour the button paints with now.
  [[nodiscard]] QColor iconColor() const;
  [[nodiscard]] QColor backgroundColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  CaptionButtonSpec spec_;
  Theme theme_;
  bool hovered_ = false;
};

// A row 44 high across its parent; empty parts drag the window, double-click toggles maximise.
class CaptionStrip final : public QWidget {
  Q_OBJECT
 public:
  explicit CaptionStrip(QWidget* parent);
  // Rebuilds the buttons only when what they show changed.
  void render(const app::WindowChrome& chrome, const Theme& theme);
  [[nodiscard]] std::vector<CaptionButton*> buttons() const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QString shownKey_;
  app::WindowChrome chrome_;
};

}  // namespace ui
