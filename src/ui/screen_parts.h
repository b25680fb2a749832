// Pieces of the setup and settings screens: themed plain text and icons, rounded panels, one-line
// inputs, and the server summary card.
#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>
#include <string>

#include "ui/theme.h"

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace ui {

class ElidedLabel;

// Empties a layout of rows. A row may hold the button whose click led here: it goes once the click returned.
void removeRowsLater(class QLayout* rows);

// A column layout on box with the padding and gap; a bare row layout with a gap.
[[nodiscard]] QVBoxLayout* columnIn(QWidget* box, const QMargins& padding, int gap);
[[nodiscard]] QHBoxLayout* bareRow(int gap);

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

}  // namespace ui
