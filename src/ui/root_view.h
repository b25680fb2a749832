// The main window's root view: applies the theme and shows the setup screens or the main window.
#pragma once

#include <QWidget>

#include "app/app.h"
#include "ui/theme.h"

class QStackedLayout;

namespace ui {

class MainView;
class SetupView;

class RootView final : public QWidget {
  Q_OBJECT
 public:
  RootView(app::App& app, QWidget* parent);
  // Brings the widgets in line with the App; cheap when nothing changed.
  void render();
  [[nodiscard]] const Theme& theme() const { return theme_; }
  [[nodiscard]] MainView* mainView() const { return main_; }
  [[nodiscard]] SetupView* setupView() const { return setup_; }

 protected:
  // The first render happens before the first paint, so a dark start never flashes the light palette.
  void showEvent(QShowEvent* event) override;

 private:
  app::App& app_;
  Theme theme_;
  bool themeApplied_ = false;
  QStackedLayout* stack_ = nullptr;
  MainView* main_ = nullptr;
  SetupView* setup_ = nullptr;
  bool mainShown_ = false;  // the main view was the current screen at the last render
};

}  // namespace ui
