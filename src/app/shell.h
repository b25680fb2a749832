// The one door from the application to the operating system and the toolkit: main loop, workers,
// windows, dialogs, clipboard, system handlers, per-user paths, theme source and credential store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace app {

using Step = std::function<void()>;

// Options of a frameless window whose position and size the shell remembers under stateKey.
struct WindowOptions {
  std::string title;
  int width = 0;  // content size
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  bool hiddenTitleBar = true;
  int titleBarHeight = 44;
  bool hideSystemButtons = true;
  std::string lightBackground;  // "#rrggbb"
  std::string darkBackground;
  std::string stateKey;
};

// A window of the shell. Every method is called on the main loop.
class Window {
 public:
  virtual ~Window() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void restore() = 0;
  virtual void minimize() = 0;
  virtual void toggleMaximize() = 0;
  virtual void close() = 0;
  virtual void center() = 0;
  // Marks the content as changed; the shell redraws it once per turn of the main loop.
  virtual void invalidate() = 0;
  [[nodiscard]] virtual bool isMaximized() const = 0;
  [[nodiscard]] virtual bool isMinimized() const = 0;
};

// Which root view a window draws; the toolkit side maps it to the real view.
enum class WindowRole { Main, Compose };

class Shell {
 public:
  virtual ~Shell() = default;

  // Main loop and workers. post and postAfter may be called from any thread.
  virtual void post(Step step) = 0;
  virtual void postAfter(std::chrono::milliseconds delay, Step step) = 0;
  virtual void spawn(std::function<void()> task) = 0;
  [[nodiscard]] virtual base::Time now() const = 0;

  // Windows.
  [[nodiscard]] virtual std::shared_ptr<Window> createWindow(WindowRole role, const WindowOptions& options) = 0;

  // Dialogs answer on the main loop; an empty answer means the user cancelled.
  virtual void openFilesDialog(std::string title, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void saveFileDialog(std::string title, std::string suggestedName, std::function<void(std::string)> done) = 0;

  virtual void notify(const std::string& title, const std::string& body) = 0;
  virtual void setClipboard(const std::string& text) = 0;
  virtual base::Error openURL(const std::string& url) = 0;
  virtual base::Error openPath(const std::string& path) = 0;
  virtual base::Error showInFolder(const std::string& path) = 0;

  // The per-user data directory ("userData"), the version and relaunch.
  [[nodiscard]] virtual std::string userDataDir() const = 0;
  [[nodiscard]] virtual std::string version() const = 0;
  virtual void relaunch() = 0;

  // Theme source: "light", "dark" or "system"; systemIsDark tells the system's brightness.
  virtual void setThemeSource(const std::string& source) = 0;
  [[nodiscard]] virtual std::string themeSource() const = 0;
  [[nodiscard]] virtual bool systemIsDark() const = 0;

  // Credential store. A missing key is an empty optional, not an error.
  [[nodiscard]] virtual base::Result<std::optional<std::string>> secretGet(const std::string& key) = 0;
  virtual base::Error secretSet(const std::string& key, const std::string& value) = 0;
  virtual base::Error secretDelete(const std::string& key) = 0;
};

}  // namespace app
