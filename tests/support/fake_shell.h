// A deterministic Shell for tests: posted steps wait in a queue until the test drains it, the clock is
// set by hand, spawned workers wait until the test runs them, windows record what was done to them, and
// the credential store is a map. Safe to post, spawn and use the credential store from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.h"

namespace testing_support {

class FakeWindow final : public app::Window {
 public:
  void show() override { record("show"), shown = true; }
  void focus() override { record("focus"); }
  // Like a real window: leaving the minimised state returns to the state before it.
  void restore() override { record("restore"), minimized = false; }
  void minimize() override { record("minimize"), minimized = true; }
  void toggleMaximize() override { record("toggleMaximize"), maximized = !maximized; }
  void close() override { record("close"), closed = true; }
  void center() override { record("center"); }
  void invalidate() override { ++invalidations; }
  [[nodiscard]] bool isMaximized() const override { return maximized; }
  [[nodiscard]] bool isMinimized() const override { return minimized; }

  app::WindowRole role = app::WindowRole::Main;
  app::WindowOptions options;
  std::vector<std::string> calls;
  int invalidations = 0;
  bool shown = false, minimized = false, maximized = false, closed = false;

 private:
  void record(const char* call) { calls.emplace_back(call); }
};

class FakeShell final : public app::Shell {
 public:
  FakeShell();
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  // Runs queued steps (including ones they post) until the queue is empty; returns how many ran. The
  // calling thread counts as the main loop meanwhile: blocking credential-store calls fail there.
  int drain();
  // Runs the oldest queued step alone; false when none waits.
  bool runNextStep();
  [[nodiscard]] std::size_t pending() const;
  // Moves the clock; delayed steps that fall due (and were not cancelled) join the queue.
  void advance(std::chrono::milliseconds by);
  // Run spawned worker tasks (in order) on the calling thread: all of them (including ones they spawn),
  // or the oldest one (false when none waits).
  int runWorkers();
  bool runNextWorker();
  [[nodiscard]] std::size_t pendingWorkers() const;
  // Exit: cancels the workers' context and drops the tasks not run yet; later spawns are dropped too.
  void shutdown();
  [[nodiscard]] const base::Context& workerContext() const { return workerContext_; }

  void post(app::Step step) override;
  app::Timer postAfter(std::chrono::milliseconds delay, app::Step step) override;
  void spawn(app::Task task) override;
  [[nodiscard]] base::Time now() const override;

  [[nodiscard]] std::shared_ptr<app::Window> createWindow(app::WindowRole role,
                                                          const app::WindowOptions& options) override;

  void openFilesDialog(std::string title, std::function<void(std::vector<std::string>)> done) override;
  void saveFileDialog(std::string title, std::string suggestedName, std::function<void(std::string)> done) override;
  void notify(const std::string& title, const std::string& body) override;
  void setClipboard(const std::string& text) override { clipboard = text; }
  base::Error openURL(const std::string& url) override;
  base::Error openPath(const std::string& path) override;
  base::Error showInFolder(const std::string& path) override;
  [[nodiscard]] std::string userDataDir() const override { return dataDir; }
  [[nodiscard]] std::string version() const override { return "1.0.0"; }
  [[nodiscard]] base::Result<std::optional<app::UpdateInfo>> checkForUpdate(const base::Context& ctx) override;
  base::Error installUpdate(const base::Context& ctx, const app::UpdateInfo& info,
                            const app::UpdateProgress& progress) override;
  base::Error relaunch() override;
  void setThemeSource(const std::string& source) override { themeSourceValue = source; }
  [[nodiscard]] std::string themeSource() const override { return themeSourceValue; }
  [[nodiscard]] bool systemIsDark() const override { return systemDark; }
  [[nodiscard]] base::Result<std::optional<std::string>> secretGet(const base::Context& ctx,
                                                                   const std::string& key) override;
  base::Error secretSet(const base::Context& ctx, const std::string& key, const std::string& value) override;
  base::Error secretDelete(const base::Context& ctx, const std::string& key) override;

  // What the code under test did, and answers for it to find.
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<std::string> dialogAnswers;  // next open-files answer
  std::string saveAnswer;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;  // URLs and paths handed to the system
  std::string clipboard;
  std::string dataDir;  // a fresh private directory of this shell unless a test sets its own
  std::string themeSourceValue = "system";
  bool systemDark = false;
  // The updater: the check's answer, the progress steps (done, total) an install reports and its
  // result, and what relaunch answers. Counted calls come from workers: read them once those ended.
  base::Result<std::optional<app::UpdateInfo>> updateAnswer{std::optional<app::UpdateInfo>()};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> installSteps;
  base::Error installResult;
  base::Error relaunchResult;
  std::atomic<int> updateChecks = 0;
  std::atomic<int> installs = 0;
  int relaunches = 0;
  // The credential store. Tests read and set these directly only while no worker runs.
  std::map<std::string, std::string> secrets;
  base::Error secretFailure;  // when set, every credential-store call fails with it

 private:
  std::string ownDataDir_;  // removed with the shell
  // The error of a blocking credential-store call made on the main loop, else empty.
  [[nodiscard]] base::Error blockingOnMainLoop(const char* what) const;

  mutable std::mutex mutex_;
  std::deque<app::Step> queue_;
  std::multimap<std::int64_t, std::pair<app::Timer, app::Step>> delayed_;  // by due time in ms of the fake clock
  std::deque<app::Task> workers_;
  bool shutDown_ = false;
  const base::Context workerContext_ = base::Context().withCancel();
  std::thread::id mainLoop_;  // the thread inside drain(), if any
  mutable std::mutex secretsMutex_;
  std::int64_t clockMillis_;
};

}  // namespace testing_support
