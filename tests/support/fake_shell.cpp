// FakeShell: queues instead of threads, a hand-set clock.
#include "support/fake_shell.h"

namespace testing_support {

FakeShell::FakeShell() : clockMillis_(1'765'000'000'000) {}  // a fixed instant in December 2025

int FakeShell::drain() {
  int ran = 0;
  for (;;) {
    app::Step step;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      step = std::move(queue_.front());
      queue_.pop_front();
    }
    step();
    ++ran;
  }
}

std::size_t FakeShell::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void FakeShell::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  clockMillis_ += by.count();
  while (!delayed_.empty() && delayed_.begin()->first <= clockMillis_) {
    queue_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

int FakeShell::runWorkers() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) return ran;
      task = std::move(workers_.front());
      workers_.pop_front();
    }
    task();
    ++ran;
  }
}

void FakeShell::post(app::Step step) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(step));
}

void FakeShell::postAfter(std::chrono::milliseconds delay, app::Step step) {
  std::lock_guard lock(mutex_);
  delayed_.emplace(clockMillis_ + delay.count(), std::move(step));
}

void FakeShell::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  workers_.push_back(std::move(task));
}

base::Time FakeShell::now() const {
  std::lock_guard lock(mutex_);
  return base::Time::fromUnixNanos(clockMillis_ * 1'000'000, 8 * 3600);
}

std::shared_ptr<app::Window> FakeShell::createWindow(app::WindowRole role, const app::WindowOptions& options) {
  auto w = std::make_shared<FakeWindow>();
  w->role = role;
  w->options = options;
  windows.push_back(w);
  return w;
}

void FakeShell::openFilesDialog(std::string, std::function<void(std::vector<std::string>)> done) {
  post([done = std::move(done), answer = dialogAnswers] { done(answer); });
}

void FakeShell::saveFileDialog(std::string, std::string, std::function<void(std::string)> done) {
  post([done = std::move(done), answer = saveAnswer] { done(answer); });
}

void FakeShell::notify(const std::string& title, const std::string& body) { notifications.emplace_back(title, body); }

base::Error FakeShell::openURL(const std::string& url) {
  opened.push_back(url);
  return {};
}

base::Error FakeShell::openPath(const std::string& path) {
  opened.push_back(path);
  return {};
}

base::Error FakeShell::showInFolder(const std::string& path) {
  opened.push_back("show:" + path);
  return {};
}

base::Result<std::optional<std::string>> FakeShell::secretGet(const std::string& key) {
  if (secretFailure) return base::fail(secretFailure);
  const auto it = secrets.find(key);
  if (it == secrets.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Error FakeShell::secretSet(const std::string& key, const std::string& value) {
  if (secretFailure) return secretFailure;
  secrets[key] = value;
  return {};
}

base::Error FakeShell::secretDelete(const std::string& key) {
  if (secretFailure) return secretFailure;
  secrets.erase(key);
  return {};
}

}  // namespace testing_support
