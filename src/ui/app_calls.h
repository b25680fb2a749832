// App operations that the main window offers before every one of them exists: each forwards to the App
// operation of that name and shape once the App has it, and until then the control does nothing.
#pragma once

#include <string>

#include "app/app.h"

namespace ui::app_calls {

// Moves one message (by key) to a folder: the row's archive and delete actions, E, Shift+3, Ctrl+Shift+A/D.
template <typename AppT = app::App>
void moveMessage(AppT& a, const app::MessageKey& key, const std::string& folderID) {
  if constexpr (requires { a.moveMessage(key, folderID); }) a.moveMessage(key, folderID);
}

// Moves the ticked messages to a folder: the bulk bar's archive, delete and move menu.
template <typename AppT = app::App>
void bulkMove(AppT& a, const std::string& folderID) {
  if constexpr (requires { a.bulkMove(folderID); }) a.bulkMove(folderID);
}

// Runs the outbox now: "重试" on the outbox line.
template <typename AppT = app::App>
void retryOutbox(AppT& a) {
  if constexpr (requires { a.retryOutbox(); }) a.retryOutbox();
}

// Whether the App offers the operation yet (the view tests check the wiring once it does).
template <typename AppT = app::App>
constexpr bool hasMoves() {
  return requires(AppT& a, const app::MessageKey& k, const std::string& f) { a.moveMessage(k, f); };
}

}  // namespace ui::app_calls
