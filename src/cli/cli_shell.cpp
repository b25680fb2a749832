// The command-line tool's main loop: a queue drained by the command, delayed steps, and workers.
#include "cli/cli_shell.h"

namespace cli {

namespace {

// The tool draws nothing; the application may still ask for a window and redraw it.
class NoWindow final : public app::Window {
 public:
  void show() override {}
  void focus() override {}
  void restore() override {}
  void minimize() override {}
  void toggleMaximize() override {}
  void close() override {}
  void center() override {}
  void invalidate() override {}
  [[nodiscard]] bool isMaximized() const override { return false; }
  [[nodiscard]] bool isMinimized() const override { return false; }
};

base::Error unsupported(const char* what) { return base::errorf("cli: {} is not available here", what); }

}  // namespace

CliShell::CliShell() : workers_(8) {}

CliShell::~CliShell() {
  // Workers may still post; they are cancelled and joined before the queue goes.
  (void)workers_.shutdown(std::chrono::seconds(5));
}

void CliShell::runUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  while (!done()) {
    const auto now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      queue_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    if (!queue_.empty()) {
      app::Step step = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      step();
      step = nullptr;
      lock.lock();
      continue;
    }
    if (delayed_.empty() && running_ == 0) return;
    if (delayed_.empty()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, delayed_.begin()->first);
    }
  }
}

void CliShell::post(app::Step step) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(step));
  }
  wake_.notify_all();
}

app::Timer CliShell::postAfter(std::chrono::milliseconds delay, app::Step step) {
  auto [timer, fire] = app::Timer::arm(std::move(step));
  {
    std::lock_guard lock(mutex_);
    delayed_.emplace(Clock::now() + delay, std::move(fire));
  }
  wake_.notify_all();
  return timer;
}

void CliShell::spawn(app::Task task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  const bool started = workers_.spawn([this, task = std::move(task)](const base::Context& ctx) {
    task(ctx);
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    wake_.notify_all();
  });
  if (!started) {
    std::lock_guard lock(mutex_);
    --running_;
  }
}

std::shared_ptr<app::Window> CliShell::createWindow(app::WindowRole, const app::WindowOptions&) {
  return std::make_shared<NoWindow>();
}

void CliShell::openFilesDialog(std::string, std::function<void(std::vector<std::string>)> done) {
  post([done = std::move(done)] { done({}); });
}

void CliShell::saveFileDialog(std::string, std::string, std::function<void(std::string)> done) {
  post([done = std::move(done)] { done({}); });
}

base::Error CliShell::openURL(const std::string&) { return unsupported("opening a URL"); }
base::Error CliShell::openPath(const std::string&) { return unsupported("opening a file"); }
base::Error CliShell::showInFolder(const std::string&) { return unsupported("showing a file"); }

base::Result<std::optional<std::string>> CliShell::secretGet(const base::Context&, const std::string&) {
  return base::fail(unsupported("the credential store"));
}
base::Error CliShell::secretSet(const base::Context&, const std::string&, const std::string&) {
  return unsupported("the credential store");
}
base::Error CliShell::secretDelete(const base::Context&, const std::string&) {
  return unsupported("the credential store");
}

}  // namespace cli
