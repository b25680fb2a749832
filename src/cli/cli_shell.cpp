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

// Builds the error each missing desktop feature returns, for example "cli: opening a URL is not
// available here".
base::Error unsupported(const char* what) { return base::errorf("cli: {} is not available here", what); }

}  // namespace

// Credentials may be null; every secret call then fails in credentialCall and never reaches a
// store.
CliShell::CliShell(std::string dataDir, std::shared_ptr<CredentialStore> credentials)
    : dataDir_(std::move(dataDir)), credentials_(std::move(credentials)), workers_(8) {}

// The pool's shutdown result is dropped: a destructor has no way to report it.
CliShell::~CliShell() {
  // Workers may still post; they are cancelled and joined before the queue goes.
  (void)workers_.shutdown(std::chrono::seconds(5));
}

void CliShell::runUntil(const std::function<bool()>& done) { run(done, true); }

void CliShell::runUntilIdle() {
  run([] { return false; }, false);
}

// mutex_ is held throughout except while a step runs, so queue_, delayed_ and running_ are only
// read or changed under it.
void CliShell::run(const std::function<bool()>& done, bool waitForDelayed) {
  std::unique_lock lock(mutex_);
  while (!done()) {
    const auto now = Clock::now();
    // delayed_ is ordered by due time, so only its front needs checking; steps due at the same
    // instant keep their insertion order into queue_.
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      queue_.push_back(std::move(delayed_.begin()->second));
      delayed_.erase(delayed_.begin());
    }
    if (!queue_.empty()) {
      app::Step step = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while the step runs, so the step and any worker can post without
      // blocking on mutex_.
      lock.unlock();
      step();
      // The step is destroyed before relocking: its captures may post from their destructors, and
      // post takes mutex_.
      step = nullptr;
      lock.lock();
      continue;
    }
    // Return when nothing could still make done() true: queue empty, no worker running, and no
    // delayed step counted. For example, runUntilIdle with only a periodic timer pending and
    // running_ at 0 returns here.
    if ((delayed_.empty() || !waitForDelayed) && running_ == 0) return;
    if (delayed_.empty() || !waitForDelayed) {
      // Sleeps until a post, a timer or a finishing worker notifies wake_; a spurious wake just
      // goes round the loop again.
      wake_.wait(lock);
    } else {
      // Sleeps until the earliest delayed step is due, unless a post or a new timer wakes it
      // first; done() is then checked again.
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

// Only the step produced by Timer::arm is queued; the caller gets back the matching timer.
app::Timer CliShell::postAfter(std::chrono::milliseconds delay, app::Step step) {
  auto [timer, fire] = app::Timer::arm(std::move(step));
  {
    std::lock_guard lock(mutex_);
    delayed_.emplace(Clock::now() + delay, std::move(fire));
  }
  wake_.notify_all();
  return timer;
}

// running_ goes up before the task is handed over, so run never sees 0 while a task is pending. If
// the pool refuses the task, the count is lowered again so run cannot wait on it forever.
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
    // This wakes a main loop waiting with nothing queued, so it can check whether it may return.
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

// The dialogs answer with an empty choice. The answer is posted, so done runs later on the main
// loop and never inside this call.
void CliShell::openFilesDialog(std::string, std::function<void(std::vector<std::string>)> done) {
  post([done = std::move(done)] { done({}); });
}

void CliShell::saveFileDialog(std::string, std::string, std::function<void(std::string)> done) {
  post([done = std::move(done)] { done({}); });
}

base::Error CliShell::openURL(const std::string&) { return unsupported("opening a URL"); }
base::Error CliShell::openPath(const std::string&) { return unsupported("opening a file"); }
base::Error CliShell::showInFolder(const std::string&) { return unsupported("showing a file"); }

base::Error CliShell::credentialCall(const char* what) const {
  if (!credentials_) return unsupported("the credential store");
  // As in the window: the main loop never waits for the store.
  if (std::this_thread::get_id() == mainLoop_) {
    return base::errorf("cli: credential store {}: a blocking call on the main loop", what);
  }
  return {};
}

// secretGet wraps a refusal in a failed Result; set and delete return it directly.
base::Result<std::optional<std::string>> CliShell::secretGet(const base::Context& ctx, const std::string& key) {
  if (base::Error err = credentialCall("read")) return base::fail(std::move(err));
  return credentials_->get(ctx, key);
}

base::Error CliShell::secretSet(const base::Context& ctx, const std::string& key, const std::string& value) {
  if (base::Error err = credentialCall("write")) return err;
  return credentials_->set(ctx, key, value);
}

base::Error CliShell::secretDelete(const base::Context& ctx, const std::string& key) {
  if (base::Error err = credentialCall("delete")) return err;
  return credentials_->remove(ctx, key);
}

}  // namespace cli
