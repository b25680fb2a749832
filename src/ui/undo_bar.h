// The bar above the message list that offers to take the last single move back while its time lasts.
#pragma once

#include <QWidget>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;
class QTimer;

namespace ui {

class TextButton;

// "已移走「subject」" with the subject cut to 28 characters and "…".
[[nodiscard]] QString undoMoveText(const std::string& subject);

class UndoBar final : public QWidget {
  Q_OBJECT
 public:
  UndoBar(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  [[nodiscard]] QLabel* text() const { return text_; }
  [[nodiscard]] TextButton* undoButton() const { return undo_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  app::App& app_;
  QLabel* text_ = nullptr;
  TextButton* undo_ = nullptr;
  // Redraws while the bar shows, so it goes by itself once its time is over.
  QTimer* tick_ = nullptr;
  Theme theme_;
};

}  // namespace ui
