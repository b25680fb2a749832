// Shortcut table and the actions behind it.
#include "ui/shortcuts.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

#include "base/text.h"

namespace ui {

// Built once on first use. A true third value marks an entry that is ignored while a text field
// has focus.
const std::vector<ShortcutSpec>& shortcutTable() {
  using A = ShortcutAction;
  // Shift+3 is registered once, as the key: registering "#" as well would make that key ambiguous.
  static const std::vector<ShortcutSpec> table{
      {QKeySequence(Qt::CTRL | Qt::Key_N), A::Compose},
      {QKeySequence(Qt::CTRL | Qt::Key_R), A::Sync},
      {QKeySequence(Qt::Key_J), A::Next},
      {QKeySequence(Qt::Key_K), A::Previous},
      {QKeySequence(Qt::Key_C), A::Compose},
      {QKeySequence(Qt::Key_S), A::Star},
      {QKeySequence(Qt::Key_R), A::Reply},
      {QKeySequence(Qt::Key_A), A::ReplyAll},
      {QKeySequence(Qt::Key_F), A::Forward},
      {QKeySequence(Qt::Key_E), A::Archive},
      {QKeySequence(Qt::SHIFT | Qt::Key_3), A::Trash},
      {QKeySequence(Qt::Key_Slash), A::FocusSearch},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), A::Star, true},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), A::Archive, true},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), A::Trash, true},
      {QKeySequence(Qt::Key_Escape), A::ClearSearch},
  };
  return table;
}

// A line edit, rich text edit or plain text edit counts as a text field.
bool isTextField(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// Runs one action against the App, then asks for a redraw; the early returns skip the redraw.
void runShortcut(app::App& a, ShortcutAction action) {
  using A = ShortcutAction;
  switch (action) {
    case A::Compose: a.openCompose(); break;
    case A::Sync: a.sync(); break;
    case A::Next: a.moveSelection(+1); break;
    case A::Previous: a.moveSelection(-1); break;
    case A::FocusSearch: a.focusSearch = true; break;
    case A::ClearSearch:
      // With a blank or whitespace-only query there is nothing to clear, so the action ends here
      // without redrawing.
      if (base::trimSpace(a.search).empty()) return;
      a.search.clear();
      a.searchHits.clear();
      a.searchScope.clear();
      a.searching = false;
      // After the search is cleared the selection returns to the first row.
      a.selectRow(0);
      break;
    case A::Star:
    case A::Reply:
    case A::ReplyAll:
    case A::Forward:
    case A::Archive:
    case A::Trash: {
      // Message actions work on the message currently shown, and do nothing when none is shown.
      const std::optional<app::Message> m = a.shownMessage();
      if (!m) return;
      if (action == A::Star) a.toggleStarByID(a.keyOf(*m));
      if (action == A::Reply || action == A::ReplyAll) a.openReply(m, action == A::ReplyAll);
      if (action == A::Forward) a.openForward(m);
      if (action == A::Archive) a.moveMessage(*m, "archive");
      if (action == A::Trash) a.moveMessage(*m, "trash");
      break;
    }
  }
  a.invalidate();
}

// Creates one window-wide, auto-repeating QShortcut per table entry, parented to the window.
WindowShortcuts::WindowShortcuts(app::App& app, QWidget* window) : QObject(window), app_(app) {
  for (const ShortcutSpec& spec : shortcutTable()) {
    auto* shortcut = new QShortcut(spec.keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    const bool outsideText = spec.outsideTextFields;
    const ShortcutAction action = spec.action;
    connect(shortcut, &QShortcut::activated, this, [this, action, outsideText] {
      // Entries marked for outside text fields give way to typing whenever a line or text edit
      // holds focus.
      if (outsideText && isTextField(QApplication::focusWidget())) return;
      runShortcut(app_, action);
    });
    // The Escape shortcut is kept so that render can switch it on and off.
    if (action == ShortcutAction::ClearSearch) escape_ = shortcut;
    shortcuts_.push_back(shortcut);
  }
  // The initial call sets Escape's enabled state to match the current search.
  render();
}

void WindowShortcuts::render() {
  // Escape belongs to the toolkit unless there is a search to clear.
  const bool searching = !base::trimSpace(app_.search).empty();
  // The enabled state is only changed when it differs from the wanted one.
  if (escape_->isEnabled() != searching) escape_->setEnabled(searching);
}

}  // namespace ui
