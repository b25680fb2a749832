// A main window over a demo App on the FakeShell, shown offscreen at a fixed size, with helpers to
// render, find widgets, click and probe pixels.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "app/app.h"
#include "color_probe.h"
#include "support/fake_shell.h"
#include "ui/main_view.h"
#include "ui/message_list_view.h"
#include "ui/root_view.h"
#include "ui/sidebar_view.h"

namespace ui_testing {

class MainWindow {
 public:
  // demo: the built-in sample account and mail; otherwise a fresh App with no accounts and setup cleared.
  explicit MainWindow(bool demo = true, bool dark = false);
  ~MainWindow();

  // Renders the App into the widgets and lets the layouts settle.
  void render();
  [[nodiscard]] app::App& app() { return *app_; }
  [[nodiscard]] testing_support::FakeShell& shell() { return shell_; }
  [[nodiscard]] QWidget& window() { return *window_; }
  [[nodiscard]] ui::RootView& root() { return *root_; }
  [[nodiscard]] ui::MainView& main() { return *root_->mainView(); }
  [[nodiscard]] ui::SidebarView& sidebar() { return *main().sidebar(); }
  [[nodiscard]] ui::MessageListView& list() { return *main().messageList(); }
  [[nodiscard]] const ui::Theme& theme() { return root_->theme(); }

  // The colour at a point of a widget as it is drawn now (inside the window's grab).
  [[nodiscard]] QColor pixel(QWidget* w, QPoint at);
  // A left click at a point of a widget (its centre by default), then a render.
  void click(QWidget* w, QPoint at = {-1, -1}, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // A key press and release sent to the focused widget (or the window), as the platform would, then a render.
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});

 private:
  testing_support::FakeShell shell_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<QWidget> window_;
  ui::RootView* root_ = nullptr;
};

// A message for list tests: unique UID and ID within an account and folder.
[[nodiscard]] app::Message message(const std::string& id, std::uint32_t uid, const std::string& subject,
                                   const std::string& account = "demo", const std::string& folder = "inbox");

// n messages "m0".."m{n-1}" with subjects "Subject 0".., newest first.
[[nodiscard]] std::vector<app::Message> numbered(int n);

}  // namespace ui_testing
