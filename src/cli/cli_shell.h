// The shell of the command-line tool: a main loop run by the command itself, a worker pool, no windows or
// dialogs, and the data directory and credential store it is given (none by default).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/shell.h"
#include "app/worker_pool.h"
#include "update/updater.h"

namespace cli {

// A credential store the tool can reach. Its calls block and may come from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  [[nodiscard]] virtual base::Result<std::optional<std::string>> get(const base::Context& ctx,
                                                                     const std::string& key) = 0;
  virtual base::Error set(const base::Context& ctx, const std::string& key, const std::string& value) = 0;
  virtual base::Error remove(const base::Context& ctx, const std::string& key) = 0;
};

class CliShell final : public app::Shell {
 public:
  // The thread that constructs the shell is its main loop. Without a data directory nothing is saved;
  // without a credential store its calls fail.
  explicit CliShell(std::string dataDir = {}, std::shared_ptr<CredentialStore> credentials = nullptr);
  ~CliShell() override;

  // Runs posted and due steps on the calling thread (the main loop) until done() holds after a step, or
  // until nothing is queued, delayed or running on a worker while done() is still false.
  void runUntil(const std::function<bool()>& done);
  // Runs posted steps until nothing is queued or running on a worker; delayed steps (periodic work a
  // one-shot command does not wait for) are left.
  void runUntilIdle();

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
  [[nodiscard]] std::string userDataDir() const override { return dataDir_; }
  [[nodiscard]] std::string version() const override { return "1.0.0"; }
  // The tool neither updates nor restarts itself.
  [[nodiscard]] base::Result<std::optional<app::UpdateInfo>> checkForUpdate(const base::Context&) override {
    return base::fail(update::ErrNoUpdateSource());
  }
  base::Error installUpdate(const base::Context&, const app::UpdateInfo&, const app::UpdateProgress&) override {
    return update::ErrNoUpdateSource();
  }
  base::Error relaunch() override { return base::Error("cli: the tool does not restart itself"); }
  void setThemeSource(const std::string&) override {}
  [[nodiscard]] std::string themeSource() const override { return "system"; }
  [[nodiscard]] bool systemIsDark() const override { return false; }
  [[nodiscard]] base::Result<std::optional<std::string>> secretGet(const base::Context& ctx,
                                                                   const std::string& key) override;
  base::Error secretSet(const base::Context& ctx, const std::string& key, const std::string& value) override;
  base::Error secretDelete(const base::Context& ctx, const std::string& key) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Runs queued and due steps until done() holds, or nothing is left that could change it.
  void run(const std::function<bool()>& done, bool waitForDelayed);
  // The error of a blocking credential-store call: none on a worker, a refusal on the main loop.
  [[nodiscard]] base::Error credentialCall(const char* what) const;

  const std::string dataDir_;
  const std::shared_ptr<CredentialStore> credentials_;
  const std::thread::id mainLoop_ = std::this_thread::get_id();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<app::Step> queue_;
  std::multimap<Clock::time_point, app::Step> delayed_;
  int running_ = 0;  // worker tasks not finished yet
  app::WorkerPool workers_;
};

}  // namespace cli
