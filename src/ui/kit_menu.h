// Popover menus of the kit: a themed popup with plain, radio and check items, and the binding that lets
// a button open one under itself and report the menu's open state.
#pragma once

#include <QMenu>
#include <functional>

#include "ui/theme.h"

class QAbstractButton;

namespace ui {

class PopoverMenu final : public QMenu {
  Q_OBJECT
 public:
  explicit PopoverMenu(QWidget* parent);
  void setTheme(const Theme& theme);
  // Items; text is shown as plain text (an "&" stays an "&", never a mnemonic).
  QAction* addPlain(const QString& text, std::function<void()> chosen);
  QAction* addRadio(const QString& text, bool checked, std::function<void()> chosen);
  QAction* addCheck(const QString& text, bool checked, std::function<void(bool)> toggled);
  // The items as a list of their texts, for deciding whether a rebuild is needed.
  [[nodiscard]] QStringList itemTexts() const;

 private:
  QActionGroup* radios_ = nullptr;
  bool styledDark_ = false;
  bool styled_ = false;
};

// Makes a click on button open menu below it. openChanged(true/false) follows the menu's visibility.
void bindMenu(QAbstractButton* button, PopoverMenu* menu, std::function<void(bool)> openChanged = {});

// Opens menu below button now (used to bring back a menu whose open state is set).
void popupBelow(QAbstractButton* button, PopoverMenu* menu);

}  // namespace ui
