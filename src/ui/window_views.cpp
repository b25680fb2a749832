// The view factory of the Qt shell and the close hook, for one App.
#include "ui/window_views.h"

#include "ui/compose_view.h"
#include "ui/root_view.h"

namespace ui {

void installViews(QtShell& shell, app::App& app) {
  shell.setViews(
      [&app](app::WindowRole role, FramelessWindow* window) -> QWidget* {
        if (role == app::WindowRole::Compose) return new ComposeView(app, window);
        return new RootView(app, window);
      },
      [](QWidget* view) -> std::function<void()> {
        if (auto* compose = qobject_cast<ComposeView*>(view)) return [compose] { compose->render(); };
        auto* root = qobject_cast<RootView*>(view);
        return [root] {
          if (root) root->render();
        };
      });
  shell.setClosedHandler([&app](const std::shared_ptr<app::Window>& window) { app.composeWindowClosed(window); });
}

}  // namespace ui
