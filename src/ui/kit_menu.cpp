// Popover menus: themed by one style sheet, items kept plain text, opened below their button.
#include "ui/kit_menu.h"

#include <QAbstractButton>
#include <QActionGroup>

#include "ui/kit_style.h"

namespace ui {

namespace {
// QAction reads "&x" as a mnemonic; user text (folder names, addresses) must show as typed.
QString plainActionText(const QString& text) {
  // Doubling every ampersand makes QAction show it literally, so "R&D" becomes "R&&D" and displays
  // as "R&D" with no shortcut key.
  QString out = text;
  return out.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
}  // namespace

PopoverMenu::PopoverMenu(QWidget* parent) : QMenu(parent) {
  const MenuStyle& s = uiStyle().menu;
  setFixedWidth(s.width);
  // Rounded corners need a see-through window without the system's shadow.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // The menu owns this group. Being exclusive, checking one radio item unchecks the other radio
  // items of the same menu; check items never join it.
  radios_ = new QActionGroup(this);
  radios_->setExclusive(true);
}

void PopoverMenu::setTheme(const Theme& theme) {
  // The style sheet is rebuilt only on the first call or when the dark flag flips. Other theme
  // fields are not compared, so a later theme with the same dark flag keeps the earlier colours.
  if (styled_ && styledDark_ == theme.dark) return;
  styled_ = true;
  styledDark_ = theme.dark;
  const MenuStyle& s = uiStyle().menu;
  // Item left padding is itemPadding.left plus itemPadding.right, so 10 + 10 = 20px with the
  // default MenuStyle. Border (%2) also colours the separator line.
  setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: %4px; }"
                               "QMenu::item { padding: %5px %6px %5px %7px; border-radius: %8px; color: %9;"
                               " font-size: %10px; background: transparent; }"
                               "QMenu::item:selected { background: %11; }"
                               "QMenu::separator { height: 1px; background: %2; margin: 4px 0; }")
                    .arg(cssColor(theme.Surface), cssColor(theme.Border))
                    .arg(s.radius)
                    .arg(s.padding)
                    .arg(s.itemPadding.top())
                    .arg(s.itemPadding.right())
                    .arg(s.itemPadding.left() + s.itemPadding.right())
                    .arg(s.itemRadius)
                    .arg(cssColor(theme.Text))
                    .arg(s.fontSize)
                    .arg(cssColor(theme.SurfaceHover)));
}

QAction* PopoverMenu::addPlain(const QString& text, std::function<void()> chosen) {
  QAction* action = addAction(plainActionText(text));
  // The callback moves into the lambda. An empty function is allowed, and the item then does
  // nothing when chosen.
  connect(action, &QAction::triggered, this, [chosen = std::move(chosen)] {
    if (chosen) chosen();
  });
  return action;
}

QAction* PopoverMenu::addRadio(const QString& text, bool checked, std::function<void()> chosen) {
  // A radio item reports through triggered, like a plain item. Joining radios_ is what makes it
  // exclusive.
  QAction* action = addPlain(text, std::move(chosen));
  action->setCheckable(true);
  action->setChecked(checked);
  radios_->addAction(action);
  return action;
}

QAction* PopoverMenu::addCheck(const QString& text, bool checked, std::function<void(bool)> toggled) {
  QAction* action = addAction(plainActionText(text));
  action->setCheckable(true);
  action->setChecked(checked);
  // Connected after setChecked, so the initial state does not call toggled. Later checks, by the
  // user or by code, do.
  connect(action, &QAction::toggled, this, [toggled = std::move(toggled)](bool on) {
    if (toggled) toggled(on);
  });
  return action;
}

QStringList PopoverMenu::itemTexts() const {
  QStringList out;
  // A checked item gets "\x01" appended, so flipping a check changes the list even when no text
  // does. Texts are the escaped ones: "A&B" appears as "A&&B".
  for (const QAction* a : actions()) out << a->text() + (a->isChecked() ? QStringLiteral("\x01") : QString());
  return out;
}

void popupBelow(QAbstractButton* button, PopoverMenu* menu) {
  // A second click while the menu is open does not reopen it.
  if (menu->isVisible()) return;
  // The button's bottom-left corner in screen coordinates becomes the menu's top-left, so the menu
  // opens directly under the button.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void bindMenu(QAbstractButton* button, PopoverMenu* menu, std::function<void(bool)> openChanged) {
  // Using the menu as context ends the connection when the menu is destroyed.
  QObject::connect(button, &QAbstractButton::clicked, menu, [button, menu] { popupBelow(button, menu); });
  if (!openChanged) return;
  // One shared callback object serves both the show and the hide connections, since each lambda
  // needs its own copy.
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(openChanged));
  QObject::connect(menu, &QMenu::aboutToShow, menu, [shared] { (*shared)(true); });
  QObject::connect(menu, &QMenu::aboutToHide, menu, [shared] { (*shared)(false); });
}

}  // namespace ui
