// The compose window's view: caption, top bar with send and cancel, sender, recipients, subject, body and
// the attachment list, every field bound to the App's compose state.
#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "app/app.h"
#include "ui/kit_style.h"
#include "ui/theme.h"

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;

namespace ui {

class CaptionStrip;
class Divider;
class ElidedLabel;
class Panel;
class PrimaryButton;
class ScreenText;
class TextButton;

// Sizes of the compose window.
struct ComposeStyle {
  int topBarHeight = 52;
  QMargins topBarPadding = cssPadding(0, 16, 0, 16);
  int topBarGap = 10;
  double titleSize = 15;
  double errorSize = 12;
  int contentPadding = 24;
  int contentGap = 12;
  int rowGap = 12;
  int labelWidth = 60;
  double labelSize = 12.5;
  double valueSize = 13;
  double inputFontSize = 13;
  int inputHeight = 34;
  int bodyMinHeight = 320;
  double bodyFontSize = 14;
  int bodyLineHeightPercent = 150;
  QMargins bodyPadding = cssPadding(8, 10, 8, 10);
  int attachGap = 8;
  int attachIconSize = 14;
  double countSize = 11.5;
  QMargins attachmentPadding = cssPadding(8, 10, 8, 10);
  int attachmentRadius = 8;
  double nameSize = 12;
  double sizeSize = 10.5;
  IconButtonStyle removeButton{24, 24, 12, 6};
  double noteSize = 12;
};
[[nodiscard]] const ComposeStyle& composeStyle();

class ComposeView final : public QWidget {
  Q_OBJECT
 public:
  ComposeView(app::App& app, QWidget* parent);
  // Brings the widgets in line with the compose state; what the user is typing (caret, selection,
  // input-method composition, scroll position) survives a redraw that changes nothing.
  void render();
  [[nodiscard]] const Theme& theme() const { return theme_; }
  [[nodiscard]] CaptionStrip* caption() const { return caption_; }
  [[nodiscard]] QTextEdit* body() const { return body_; }
  [[nodiscard]] QScrollArea* scroll() const { return scroll_; }
  [[nodiscard]] ElidedLabel* sender() const { return sender_; }
  [[nodiscard]] ElidedLabel* errorLine() const { return err_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildTopBar(QWidget* parent);
  QWidget* buildForm(QWidget* parent);
  QLineEdit* input(QVBoxLayout* column, const QString& label, const QString& placeholder,
                   std::string app::ComposeState::* member, QWidget* parent);
  void renderAttachments(const app::ComposeState& state);
  void removeAttachment(std::size_t index);
  void restyle();
  void showBody(const std::string& text);

  app::App& app_;
  Theme theme_;
  bool themeApplied_ = false;
  bool rendering_ = false;
  std::weak_ptr<app::ComposeState> shown_;  // the compose the fields were last filled from
  CaptionStrip* caption_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  ScreenText* empty_ = nullptr;
  QWidget* editor_ = nullptr;
  QWidget* topBar_ = nullptr;
  Divider* topBorder_ = nullptr;
  ScreenText* title_ = nullptr;
  ElidedLabel* err_ = nullptr;
  PrimaryButton* send_ = nullptr;
  TextButton* cancel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ElidedLabel* sender_ = nullptr;
  QLineEdit* to_ = nullptr;
  QLineEdit* cc_ = nullptr;
  QLineEdit* bcc_ = nullptr;
  QWidget* ccRows_ = nullptr;
  QWidget* ccButtonRow_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QTextEdit* body_ = nullptr;
  ScreenText* count_ = nullptr;
  TextButton* addOriginal_ = nullptr;
  QWidget* attachmentRows_ = nullptr;
  QVBoxLayout* attachmentRowsLayout_ = nullptr;
  QStringList attachmentsKey_;  // what the attachment rows were built from
  ScreenText* note_ = nullptr;
};

}  // namespace ui
