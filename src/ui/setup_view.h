// The setup frame: caption strip, top bar, and the address step, the result step or the settings screen.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QLineEdit;
class QScrollArea;
class QShortcut;
class QStackedWidget;

namespace ui {

class CaptionStrip;
class Divider;
class ElidedLabel;
class IconButton;
class PrimaryButton;
class SegmentedControl;
class SettingsView;
class TextButton;

// Plain text in one size, weight and theme tone; the style sheet is remade only when the brightness changes.
class ScreenText final : public QLabel {
  Q_OBJECT
 public:
  enum class Tone { Text, Muted, Danger };
  ScreenText(double size, bool bold, Tone tone, QWidget* parent);
  void setTheme(const Theme& theme);
  // Sets the text unless it is already shown (a redraw then costs no layout).
  void setPlain(const QString& text);

 private:
  double size_;
  bool bold_;
  Tone tone_;
  std::optional<bool> styledDark_;
};

// An icon in one tone of the theme, redrawn when the brightness changes.
class IconLabel final : public QLabel {
  Q_OBJECT
 public:
  enum class Tone { Muted, Accent, AccentText, Success };
  IconLabel(const QString& icon, int size, Tone tone, QWidget* parent);
  void setTheme(const Theme& theme);

 private:
  QString icon_;
  int size_;
  Tone tone_;
  std::optional<bool> styledDark_;
};

// A box with a rounded background and an optional border: cards and banners.
class Panel : public QWidget {
  Q_OBJECT
 public:
  explicit Panel(QWidget* parent);
  void setColors(const QColor& background, const QColor& border, int borderWidth, int radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  QColor border_;
  int borderWidth_ = 0;
  int radius_ = 0;
};

// A one-line input styled from the theme; its accessible name is the label it stands under.
[[nodiscard]] QLineEdit* screenField(const QString& name, const QString& placeholder, QWidget* parent);
void styleField(QLineEdit* field, const Theme& theme, double fontSize, int height);
// Replaces a field's text only when it differs, so a redraw keeps the caret and the input method's state.
void showText(QLineEdit* field, const std::string& text);

// One server summary of the result step.
class ServerCard final : public Panel {
  Q_OBJECT
 public:
  ServerCard(const QString& label, const QString& protocol, const QString& icon, QWidget* parent);
  void render(const Theme& theme, const QString& host, int port);
  [[nodiscard]] QString host() const;
  [[nodiscard]] QString port() const;

 private:
  Panel* iconBox_ = nullptr;
  IconLabel* icon_ = nullptr;
  ScreenText* label_ = nullptr;
  ScreenText* protocol_ = nullptr;
  ElidedLabel* host_ = nullptr;
  ScreenText* port_ = nullptr;
};

class SetupView final : public QWidget {
  Q_OBJECT
 public:
  SetupView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  [[nodiscard]] SettingsView* settings() const { return settings_; }

 private:
  QWidget* buildTopBar();
  QWidget* buildAddressStep();
  QWidget* buildResultStep();
  QWidget* buildServerPanel(QWidget* parent);
  QWidget* manualRow(const QString& label, QWidget* control, QWidget* parent);
  void bindField(QLineEdit* field, std::string app::SetupState::* member);
  void bindSecurity(SegmentedControl* control, int app::SetupState::* member);
  void renderAddress(const Theme& theme);
  void renderResult(const Theme& theme);
  void restyle(const Theme& theme);
  void back();
  void login();

  app::App& app_;
  Theme theme_;
  bool rendering_ = false;
  std::optional<bool> styledDark_;
  CaptionStrip* caption_ = nullptr;
  QWidget* topBar_ = nullptr;
  IconButton* back_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QShortcut* escape_ = nullptr;
  // Address step.
  QWidget* address_ = nullptr;
  QLabel* logo_ = nullptr;
  ScreenText* brand_ = nullptr;
  ScreenText* title_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* password_ = nullptr;
  ScreenText* addressErr_ = nullptr;
  TextButton* cancel_ = nullptr;
  PrimaryButton* login_ = nullptr;
  ScreenText* note_ = nullptr;
  // The scrolled page: the result step or the settings.
  QScrollArea* scroll_ = nullptr;
  QWidget* result_ = nullptr;
  SettingsView* settings_ = nullptr;
  Panel* found_ = nullptr;
  ScreenText* foundTitle_ = nullptr;
  ScreenText* foundSource_ = nullptr;
  TextButton* detail_ = nullptr;
  ScreenText* foundNote_ = nullptr;
  Panel* errBanner_ = nullptr;
  ScreenText* resultErr_ = nullptr;
  Panel* imapType_ = nullptr;
  Panel* popType_ = nullptr;
  Panel* serverPanel_ = nullptr;
  ServerCard* imapCard_ = nullptr;
  ServerCard* smtpCard_ = nullptr;
  QList<Divider*> dividers_;
  ScreenText* userValue_ = nullptr;
  ScreenText* securityValue_ = nullptr;
  QWidget* manual_ = nullptr;
  QLineEdit* imapHost_ = nullptr;
  QLineEdit* imapPort_ = nullptr;
  SegmentedControl* imapTLS_ = nullptr;
  QLineEdit* smtpHost_ = nullptr;
  QLineEdit* smtpPort_ = nullptr;
  SegmentedControl* smtpTLS_ = nullptr;
  QLineEdit* username_ = nullptr;
  TextButton* manualToggle_ = nullptr;
  TextButton* stepBack_ = nullptr;
  PrimaryButton* continue_ = nullptr;
};

}  // namespace ui
