// The window's shortcuts as the user presses them: which keys act, on which message, and when the keys
// belong to a text field instead (typing, Chinese input, Ctrl+Shift in a field).
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include "main_window_fixture.h"
#include "ui/kit_buttons.h"
#include "ui/shortcuts.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::message;
using ui_testing::numbered;


// A window on four messages with the cursor on row 1 and the list focused.
struct Keys {
  MainWindow w;
  // Conversation view is off so each of the four messages is its own row. selectRow(1) puts the
  // cursor on row 1, and the main view takes focus so keys reach the window's shortcuts.
  Keys() {
    w.app().threadView = false;
    w.app().replaceMessages(numbered(4), true);
    w.app().selectRow(1);
    w.render();
    w.main().takeFocus();
  }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { w.key(key, modifiers); }
};

// The expected state after one key press on a fresh Keys window.
struct KeyCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers modifiers;
  int selected;         // the cursor row afterwards
  bool starredRow1;     // the message at row 1 is starred afterwards
  bool composeOpen;
  bool searchFocused;
};

TEST(Shortcuts, KeysOnTheList) {
  // J and K move the cursor from row 1 to rows 2 and 0. S and Ctrl+Shift+U both star row 1. C and
  // Ctrl+N open compose, and slash focuses the search field. J or S with Shift, Ctrl or Alt added
  // triggers nothing.
  const std::vector<KeyCase> cases{
      {"J", Qt::Key_J, Qt::NoModifier, 2, false, false, false},
      {"K", Qt::Key_K, Qt::NoModifier, 0, false, false, false},
      {"S", Qt::Key_S, Qt::NoModifier, 1, true, false, false},
      {"Ctrl+Shift+U", Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier, 1, true, false, false},
      {"C", Qt::Key_C, Qt::NoModifier, 1, false, true, false},
      {"Ctrl+N", Qt::Key_N, Qt::ControlModifier, 1, false, true, false},
      {"slash", Qt::Key_Slash, Qt::NoModifier, 1, false, false, true},
      {"Shift+J does nothing", Qt::Key_J, Qt::ShiftModifier, 1, false, false, false},
      {"Ctrl+J does nothing", Qt::Key_J, Qt::ControlModifier, 1, false, false, false},
      {"Alt+S does nothing", Qt::Key_S, Qt::AltModifier, 1, false, false, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Keys window for each case, so earlier presses leave nothing behind.
    Keys k;
    k.press(c.key, c.modifiers);
    EXPECT_EQ(k.w.app().selected, c.selected);
    EXPECT_EQ(k.w.app().messages[1].Starred, c.starredRow1);
    EXPECT_EQ(k.w.app().compose != nullptr, c.composeOpen);
    EXPECT_EQ(k.w.sidebar().searchField()->hasFocus(), c.searchFocused);
    EXPECT_FALSE(k.w.app().focusSearch);  // a one-shot, consumed by the render
  }
}

// From row 1, the third J would go past the end. The cursor stops at row 3, the last row.
TEST(Shortcuts, JStopsAtTheEndAndMovesOnlyTheCursor) {
  Keys k;
  k.press(Qt::Key_J);
  k.press(Qt::Key_J);
  k.press(Qt::Key_J);
  EXPECT_EQ(k.w.app().selected, 3);
  // J moves only the cursor: selectedIDs stays empty, and the list's current index follows to row
  // 3.
  EXPECT_TRUE(k.w.app().selectedIDs.empty());
  EXPECT_EQ(k.w.main().messageList()->list()->currentIndex().row(), 3);
}

TEST(Shortcuts, LettersInTheSearchFieldAreText) {
  Keys k;
  k.press(Qt::Key_Slash);
  QLineEdit* search = k.w.sidebar().searchField();
  ASSERT_TRUE(search->hasFocus());
  // "j", "k", "s" and "#" would be shortcuts on the list, yet all of them become text in the
  // field. The search text and the unstarred message 1 confirm that no shortcut fired.
  QTest::keyClicks(search, "jks#");
  k.w.render();
  EXPECT_EQ(search->text(), "jks#");
  EXPECT_EQ(k.w.app().search, "jks#");
  EXPECT_EQ(k.w.app().messages[1].Starred, false);
  // Ctrl+Shift+U in a text field leaves the star alone.
  k.w.app().search.clear();
  search->clear();
  k.w.render();
  k.press(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(k.w.app().messages[1].Starred);
}

TEST(Shortcuts, ChineseInputReachesTheFieldNotTheShortcuts) {
  Keys k;
  // Only message 3 gets a subject containing the text committed later, so the search narrows the
  // list to it.
  k.w.app().messages[3].Subject = "新邮件";
  k.press(Qt::Key_Slash);
  QLineEdit* search = k.w.sidebar().searchField();
  ASSERT_TRUE(search->hasFocus());
  // Pinyin "jie" being composed: the letters are preedit, then the chosen characters are committed.
  for (const QString& preedit : {QStringLiteral("j"), QStringLiteral("ji"), QStringLiteral("jie")}) {
    // Each growing preedit is sent on its own, as the input method does while "jie" is typed. None
    // of them reaches the search or moves the cursor.
    QInputMethodEvent composing(preedit, {});
    QApplication::sendEvent(search, &composing);
  }
  k.w.render();
  EXPECT_EQ(k.w.app().selected, 1);
  EXPECT_TRUE(k.w.app().search.empty());
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("邮件"));
  QApplication::sendEvent(search, &commit);
  k.w.render();
  EXPECT_EQ(k.w.app().search, "邮件");
  EXPECT_EQ(search->text(), "邮件");
  EXPECT_EQ(k.w.app().shownMessage()->ID, "m3");  // the only row left, not a J/K move
}

TEST(Shortcuts, EscapeClearsARealSearchOnly) {
  Keys k;
  // A search of only spaces counts as no search, so Escape leaves it untouched.
  k.w.app().search = "   ";
  k.w.render();
  k.w.sidebar().searchField()->setFocus();
  k.press(Qt::Key_Escape);
  EXPECT_EQ(k.w.app().search, "   ");

  k.press(Qt::Key_Slash);
  QTest::keyClicks(k.w.sidebar().searchField(), "Subject 3");
  // The App's search is set to the typed text, so the render filters the list down to the one
  // matching row.
  k.w.app().search = "Subject 3";
  k.w.render();
  EXPECT_EQ(k.w.main().messageList()->list()->rows().rowCount(), 1);
  // Escape with a real search clears the search, its scope and the searching flag, puts the cursor
  // on row 0, empties the field and brings back all four rows.
  k.press(Qt::Key_Escape);
  EXPECT_TRUE(k.w.app().search.empty());
  EXPECT_TRUE(k.w.app().searchScope.empty());
  EXPECT_FALSE(k.w.app().searching);
  EXPECT_EQ(k.w.app().selected, 0);
  EXPECT_TRUE(k.w.sidebar().searchField()->text().isEmpty());
  EXPECT_EQ(k.w.main().messageList()->list()->rows().rowCount(), 4);
}

TEST(Shortcuts, ActOnTheMessageThePaneShows) {
  Keys k;
  // Conversation view: two messages of one thread make one row; the cursor is on the older member.
  std::vector<app::Message> list = numbered(3);
  list[1].InReplyTo = list[2].ID;  // m1 answers m2
  k.w.app().threadView = true;
  k.w.app().replaceMessages(list, true);
  k.w.render();
  ASSERT_EQ(k.w.main().messageList()->list()->rows().rowCount(), 2);
  // The cursor is put on m2, the older member, so the pane shows m2 and not the conversation's
  // newest message.
  k.w.app().cursor = k.w.app().keyOf(k.w.app().messages[2]);
  k.w.render();
  ASSERT_EQ(k.w.app().shownMessage()->ID, "m2");
  k.w.main().takeFocus();
  // S stars the shown message, m2, and not the row's newest member, m1.
  k.press(Qt::Key_S);
  EXPECT_TRUE(k.w.app().messages[2].Starred);
  EXPECT_FALSE(k.w.app().messages[1].Starred);  // the conversation's newest member
}

TEST(Shortcuts, NothingToActOnDoesNothing) {
  Keys k;
  // With an empty list, selected is -1. Every key, including Shift+3, must leave it at -1 and open
  // no compose.
  k.w.app().replaceMessages({}, true);
  k.w.render();
  for (const int key : {Qt::Key_S, Qt::Key_E, Qt::Key_R, Qt::Key_A, Qt::Key_F, Qt::Key_J}) {
    k.press(key);
    EXPECT_EQ(k.w.app().compose, nullptr);
    EXPECT_EQ(k.w.app().selected, -1);
  }
  k.press(Qt::Key_3, Qt::ShiftModifier);
  EXPECT_EQ(k.w.app().selected, -1);
}

TEST(Shortcuts, TableRegistersShiftThreeOnce) {
  int shiftThree = 0;
  int numberSign = 0;
  for (const ui::ShortcutSpec& spec : ui::shortcutTable()) {
    // The delete shortcut must be registered as Shift+3 exactly once, and never as the NumberSign
    // key.
    if (spec.keys == QKeySequence(Qt::SHIFT | Qt::Key_3)) ++shiftThree;
    if (spec.keys == QKeySequence(Qt::Key_NumberSign)) ++numberSign;
  }
  EXPECT_EQ(shiftThree, 1);
  EXPECT_EQ(numberSign, 0);
}

TEST(Focus, ListHasTheFocusAtStartAndAfterSettings) {
  MainWindow w;
  QWidget* list = w.main().messageList()->list();
  EXPECT_EQ(QApplication::focusWidget(), list);
  // Settings is opened from the sidebar and closed by resetting setup. The next render returns
  // focus to the list, so J goes to the list and is not typed into the search field.
  w.click(w.sidebar().settingsButton());
  ASSERT_NE(w.app().setup, nullptr);
  w.app().setup.reset();
  w.render();
  EXPECT_EQ(QApplication::focusWidget(), list);
  w.key(Qt::Key_J);
  EXPECT_TRUE(w.sidebar().searchField()->text().isEmpty());
}

}  // namespace
