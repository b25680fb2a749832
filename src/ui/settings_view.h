// The settings screen: accounts, appearance, shortcuts, and the about card with the update row.
#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QVBoxLayout;

namespace ui {

class Panel;
class PrimaryButton;
class ScreenText;
class SegmentedControl;
class Switch;
class TextButton;

class SettingsView final : public QWidget {
  Q_OBJECT
 public:
  SettingsView(app::App& app, QWidget* parent);
  void render(const Theme& theme);

 private:
  Panel* card(QVBoxLayout* column, int gap, QVBoxLayout** inner);
  void buildAccounts(QVBoxLayout* column);
  void buildAppearance(QVBoxLayout* column);
  void buildShortcuts(QVBoxLayout* column);
  void buildAbout(QVBoxLayout* column);
  QWidget* switchRow(const QString& title, const QString& hint, Switch* toggle);
  void renderAccounts(const Theme& theme);
  // The removal buttons act on the confirmation and redraw at once, before the App's redraw comes.
  void setConfirmRemove(const std::string& accountID);

  app::App& app_;
  Theme theme_;
  bool rendering_ = false;
  std::optional<bool> styledDark_;
  QList<Panel*> cards_;
  QWidget* accountRows_ = nullptr;
  QVBoxLayout* accountRowsLayout_ = nullptr;
  QStringList accountsKey_;  // what the account rows were built from
  TextButton* addAccount_ = nullptr;
  SegmentedControl* themeMode_ = nullptr;
  Switch* threadView_ = nullptr;
  Switch* autoImages_ = nullptr;
  ScreenText* cacheLine_ = nullptr;
  TextButton* check_ = nullptr;
  TextButton* install_ = nullptr;
  ScreenText* updateStatus_ = nullptr;
};

}  // namespace ui
