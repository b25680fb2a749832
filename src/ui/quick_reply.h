// The quick-reply box under a message: a one-line input that sends on Enter, its busy button and its own
// error line, showing the quick-reply state of the message it stands under.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;

namespace ui {

class PrimaryButton;

// The input of the box. Enter asks to send, except the Enter that an input method takes to commit its
// composition: that one only ends the composition.
class QuickReplyInput final : public QLineEdit {
  Q_OBJECT
 public:
  explicit QuickReplyInput(QWidget* parent);
  // Whether an input method is composing (pre-edit text is shown but not yet typed).
  [[nodiscard]] bool composing() const { return composing_; }

 Q_SIGNALS:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool composing_ = false;
  // A commit just happened in this turn of the event loop: some input methods deliver the Enter that
  // committed after the commit itself.
  bool justCommitted_ = false;
};

// "快速回复 name…"
[[nodiscard]] QString quickReplyPlaceholder(const std::string& fromName);

class QuickReplyBox final : public QWidget {
  Q_OBJECT
 public:
  QuickReplyBox(app::App& app, QWidget* parent);
  // Shows the box of m: the text and error of the quick reply that belongs to m.
  void render(const app::Message& m, const Theme& theme);

  [[nodiscard]] QuickReplyInput* input() const { return input_; }
  [[nodiscard]] PrimaryButton* sendButton() const { return send_; }
  [[nodiscard]] QLabel* errorLine() const { return error_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void send();
  void renderButton();

  app::App& app_;
  std::optional<app::Message> shown_;  // what Enter and the button send to
  QLabel* error_ = nullptr;
  QuickReplyInput* input_ = nullptr;
  PrimaryButton* send_ = nullptr;
  Theme theme_;
  std::optional<bool> styledDark_;
};

}  // namespace ui
