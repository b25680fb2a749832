// Finding the setup and settings screens' controls as assistive technology would (by accessible name),
// and typing into them through the input method, as a Chinese user's keyboard does.
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace ui_testing {

// The one control of type T named name that is shown inside root; nullptr when none or several.
template <typename T>
T* named(QWidget* root, const QString& name) {
  T* found = nullptr;
  for (T* w : root->findChildren<T*>()) {
    if (w->accessibleName() != name || !w->isVisibleTo(root)) continue;
    if (found != nullptr) return nullptr;
    found = w;
  }
  return found;
}

inline QAbstractButton* button(QWidget* root, const QString& name) { return named<QAbstractButton>(root, name); }
inline QLineEdit* field(QWidget* root, const QString& name) { return named<QLineEdit>(root, name); }

// Whether a label with exactly this text is shown inside root.
inline bool showsText(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text && label->isVisibleTo(root)) return true;
  }
  return false;
}

// A composition as an input method sends it: first the pinyin being composed, then the committed text.
// Returns the field's text while the composition was open.
inline QString composeInto(QWidget* target, const QString& pinyin, const QString& committed) {
  QInputMethodEvent preedit(pinyin, {});
  QCoreApplication::sendEvent(target, &preedit);
  const auto* line = qobject_cast<QLineEdit*>(target);
  const QString during = line ? line->text() : QString();
  QInputMethodEvent commit;
  commit.setCommitString(committed);
  QCoreApplication::sendEvent(target, &commit);
  return during;
}

}  // namespace ui_testing
