// The setup frame: caption strip, top bar, and the address step, the result step or the settings screen.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/screen_parts.h"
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

// Shows the setup frame from the App's setup state; widgets are built once in the constructor and
// each render shows or hides them and fills them from that state.
class SetupView final : public QWidget {
  Q_OBJECT
 public:
  SetupView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  // Exposes the embedded settings screen, which lives on the scrolled page.
  [[nodiscard]] SettingsView* settings() const { return settings_; }

 private:
  QWidget* buildTopBar();
  QWidget* buildAddressStep();
  QWidget* buildResultStep();
  QWidget* buildServerPanel(QWidget* parent);
  QWidget* manualRow(const QString& label, QWidget* control, QWidget* parent);
  // Takes a pointer to a std::string member so that each text field is tied to its own SetupState
  // field.
  void bindField(QLineEdit* field, std::string app::SetupState::* member);
  void bindSecurity(SegmentedControl* control, int app::SetupState::* member);
  void renderAddress(const Theme& theme);
  void renderResult(const Theme& theme);
  void restyle(const Theme& theme);
  void back();
  void login();

  app::App& app_;
  Theme theme_;
  // Set while render or renderResult fills the widgets, so the change handlers do not write that
  // text back into the state.
  bool rendering_ = false;
  // The dark flag last applied by restyle; empty until the first render.
  std::optional<bool> styledDark_;
  CaptionStrip* caption_ = nullptr;
  QWidget* topBar_ = nullptr;
  IconButton* back_ = nullptr;
  // Holds two pages: the address step and the scroll area with the result step and settings.
  QStackedWidget* pages_ = nullptr;
  // Enabled only in settings mode.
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
