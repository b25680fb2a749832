// The one door from the application to the operating system and the toolkit: main loop, workers,
// windows, dialogs, clipboard, system handlers, per-user paths, theme source and credential store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "update/manifest.h"

namespace app {

using Step = std::function<void()>;

// An update the shell's updater found: its version and the verified manifest entry it came from.
struct UpdateInfo {
  std::string version;
  update::Update manifest;
};
// Bytes done and the total, as a download goes.
using UpdateProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Work for a worker thread. The context is the shell's own: it is cancelled when the program exits.
using Task = std::function<void(const base::Context&)>;

// A step due later, as postAfter hands it out. cancel() on the main loop guarantees the step never runs;
// from another thread it wins unless the step has already started. Copies share the same step.
class Timer final {
 public:
  Timer() = default;
  void cancel() const;
  // Neither run nor cancelled yet.
  [[nodiscard]] bool pending() const;

  // For shells: a handle and the step to schedule in place of `step`, which runs it unless cancelled.
  [[nodiscard]] static std::pair<Timer, Step> arm(Step step);

 private:
  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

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

  // Main loop and workers. post, postAfter and spawn may be called from any thread. Waiting work belongs
  // on a worker (a pool sized for blocking I/O); periodic work is a chain of postAfter steps, never a
  // worker that sleeps. Workers never touch the App: they get copies and report back with a post.
  virtual void post(Step step) = 0;
  virtual Timer postAfter(std::chrono::milliseconds delay, Step step) = 0;
  virtual void spawn(Task task) = 0;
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

  // The per-user data directory ("userData") and the version.
  [[nodiscard]] virtual std::string userDataDir() const = 0;
  [[nodiscard]] virtual std::string version() const = 0;

  // The updater. Checking and installing wait on the network and the disk: they belong on workers.
  // A build with no update source answers the check with update::ErrNoUpdateSource.
  [[nodiscard]] virtual base::Result<std::optional<UpdateInfo>> checkForUpdate(const base::Context& ctx) = 0;
  virtual base::Error installUpdate(const base::Context& ctx, const UpdateInfo& info, const UpdateProgress& progress) = 0;
  // Starts the installed build (this one when none was installed) and quits; the error says why the
  // new process could not be started, and the running one goes on.
  virtual base::Error relaunch() = 0;

  // Theme source: "light", "dark" or "system"; systemIsDark tells the system's brightness.
  virtual void setThemeSource(const std::string& source) = 0;
  [[nodiscard]] virtual std::string themeSource() const = 0;
  [[nodiscard]] virtual bool systemIsDark() const = 0;

  // Credential store. A missing key is an empty optional, not an error. These calls block until the store
  // answers or ctx ends, so they belong on workers: on the main loop they fail at once (the main loop
  // never waits for the store, and never runs a nested loop that would run other steps meanwhile).
  [[nodiscard]] virtual base::Result<std::optional<std::string>> secretGet(const base::Context& ctx,
                                                                           const std::string& key) = 0;
  virtual base::Error secretSet(const base::Context& ctx, const std::string& key, const std::string& value) = 0;
  virtual base::Error secretDelete(const base::Context& ctx, const std::string& key) = 0;

  // The same for the main loop: the store is reached from a worker and `done` runs on the main loop.
  using SecretValue = base::Result<std::optional<std::string>>;
  void secretGetThen(std::string key, std::function<void(SecretValue)> done);
  void secretSetThen(std::string key, std::string value, std::function<void(base::Error)> done);
  void secretDeleteThen(std::string key, std::function<void(base::Error)> done);
};

}  // namespace app
