// The shell of the command-line tool: a main loop run by the command itself, a worker pool, and no
// windows, dialogs or credential store.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "app/shell.h"
#include "app/worker_pool.h"

namespace cli {

class CliShell final : public app::Shell {
 public:
  CliShell();
  ~CliShell() override;

  // Runs posted and due steps on the calling thread (the main loop) until done() holds after a step, or
  // until nothing is queued, delayed or running on a worker while done() is still false.
  void runUntil(const std::function<bool()>& done);

  void post(app::Step step) override;
  app::Timer postAfter(std::chrono::milliseconds delay, app::Step step) override;
  void spawn(app::Task task) override;
  [[nodiscard]] base::Time now() const override { return base::Time::now(); }

  [[nodiscard]] std::shared_ptr<app::Window> createWindow(app::WindowRole role,
                                                          const app::WindowOptions& options) override;
  void openFilesDialog(std::string title, std::function<void(std::vector<std::string>)> done) override;
  void saveFileDialog(std::string title, std::string suggestedName, std::function<void(std::string)> done) override;
  void notify(const std::string&, const std::string&) override {}
  void setClipboard(const std::string&) override {}
  base::Error openURL(const std::string& url) override;
  base::Error openPath(const std::string& path) override;
  base::Error showInFolder(const std::string& path) override;
  [[nodiscard]] std::string userDataDir() const override { return {}; }
  [[nodiscard]] std::string version() const override { return "1.0.0"; }
  void relaunch() override {}
  void setThemeSource(const std::string&) override {}
  [[nodiscard]] std::string themeSource() const override { return "system"; }
  [[nodiscard]] bool systemIsDark() const override { return false; }
  [[nodiscard]] base::Result<std::optional<std::string>> secretGet(const base::Context& ctx,
                                                                   const std::string& key) override;
  base::Error secretSet(const base::Context& ctx, const std::string& key, const std::string& value) override;
  base::Error secretDelete(const base::Context& ctx, const std::string& key) override;

 private:
  using Clock = std::chrono::steady_clock;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<app::Step> queue_;
  std::multimap<Clock::time_point, app::Step> delayed_;
  int running_ = 0;  // worker tasks not finished yet
  app::WorkerPool workers_;
};

}  // namespace cli
