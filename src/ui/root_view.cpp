// Root view: theme per redraw, then the setup screens or the main window.
#include "ui/root_view.h"

#include <QApplication>
#include <QStackedLayout>

#include "ui/main_view.h"
#include "ui/setup_view.h"

namespace ui {

RootView::RootView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  setup_ = new SetupView(app_, this);
  main_ = new MainView(app_, this);
  stack_->addWidget(setup_);
  stack_->addWidget(main_);
}

void RootView::render() {
  // The sign-in form of a new account is always drawn light, whatever the theme mode.
  const bool plainLight = app_.setup && app_.setup->mode == app::SetupMode::AddAccount && app_.setup->step == 0;
  const Theme theme = ostraTheme(!plainLight && currentThemeIsDark(app_.shell()));
  if (!themeApplied_ || theme.dark != theme_.dark) {
    theme_ = theme;
    themeApplied_ = true;
    QWidget* top = window();
    top->setPalette(paletteFor(theme_));
    top->setStyleSheet(styleSheetFor(theme_));
  }
  if (app_.setup) {
    mainShown_ = false;
    stack_->setCurrentWidget(setup_);
    setup_->render(theme_);
    return;
  }
  stack_->setCurrentWidget(main_);
  main_->render(theme_);
  if (!mainShown_) {
    mainShown_ = true;
    main_->takeFocus();
  }
}

void RootView::showEvent(QShowEvent* event) {
  if (!themeApplied_) render();
  QWidget::showEvent(event);
}

}  // namespace ui
