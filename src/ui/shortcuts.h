// The main window's keyboard shortcuts: the table of keys and actions, and their registration on a window.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <vector>

#include "app/app.h"

class QShortcut;
class QWidget;

namespace ui {

enum class ShortcutAction {
  Compose,
  Sync,
  Next,
  Previous,
  Star,
  Reply,
  ReplyAll,
  Forward,
  Archive,
  Trash,
  FocusSearch,
  ClearSearch,
};

struct ShortcutSpec {
  QKeySequence keys;
  ShortcutAction action;
  bool outsideTextFields = false;  // does nothing while a text field has the keyboard focus
};

// Every shortcut in the order they are tested.
[[nodiscard]] const std::vector<ShortcutSpec>& shortcutTable();

// Runs one action against the App. Actions on the current message act on the one the reading pane shows
// and do nothing without one.
void runShortcut(app::App& app, ShortcutAction action);

// Whether w takes typed text (then the Ctrl+Shift shortcuts leave the keys to it).
[[nodiscard]] bool isTextField(const QWidget* w);

// The shortcuts registered on one window; render() enables Escape only while the search has text.
class WindowShortcuts final : public QObject {
  Q_OBJECT
 public:
  WindowShortcuts(app::App& app, QWidget* window);
  void render();
  [[nodiscard]] const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

 private:
  app::App& app_;
  std::vector<QShortcut*> shortcuts_;
  QShortcut* escape_ = nullptr;
};

}  // namespace ui
