// Which view each window role draws, and the close reports the App hears: the wiring of one App to the shell.
#pragma once

#include "app/app.h"
#include "ui/qt_shell.h"

namespace ui {

// Main windows draw the root view (setup screens or the main window), compose windows the compose view;
// a window closed by the system's request is reported to the App (an unsent compose becomes a draft).
void installViews(QtShell& shell, app::App& app);

}  // namespace ui
