// The account setup screen (first version): logo, greeting, caption buttons.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;

namespace ui {

class CaptionStrip;

class SetupView final : public QWidget {
  Q_OBJECT
 public:
  SetupView(app::App& app, QWidget* parent);
  void render(const Theme& theme);

 private:
  app::App& app_;
  CaptionStrip* caption_ = nullptr;
  QLabel* logo_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  std::optional<bool> styledDark_;  // the brightness the style sheets were made for
};

}  // namespace ui
