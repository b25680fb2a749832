// FakeShell: queues instead of threads, a hand-set clock, a locked map as the credential store.
#include "support/fake_shell.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

namespace testing_support {

// A fixed instant in December 2025. Each shell gets a data directory of its own, so tests that write
// there never share files, and nothing is left behind.
FakeShell::FakeShell() : clockMillis_(1'765'000'000'000) {
  // mkdtemp rewrites the trailing XXXXXX inside the buffer, so pattern must stay writable; if
  // mkdtemp fails, ownDataDir_ and dataDir stay empty.
  std::string pattern = (std::filesystem::temp_directory_path() / "ostra-fake-shell-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) ownDataDir_ = pattern;
  dataDir = ownDataDir_;
}

FakeShell::~FakeShell() {
  // Only the directory this shell created is removed. A dataDir a test set itself is left alone,
  // and a failed mkdtemp means nothing is removed.
  if (ownDataDir_.empty()) return;
  // The error_code overload keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(ownDataDir_, ignored);
}

// Steps posted by running steps join the same queue, so they run in this call too; a step that
// always posts another keeps drain from returning.
int FakeShell::drain() {
  int ran = 0;
  while (runNextStep()) ++ran;
  return ran;
}

bool FakeShell::runNextStep() {
  app::Step step;
  std::thread::id outer;
  {
    // The step is taken under the lock but run after it is released, so the step can post, spawn
    // or read the clock without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    step = std::move(queue_.front());
    queue_.pop_front();
    // The calling thread is marked as the main loop while the step runs, so blockingOnMainLoop
    // rejects credential calls made from the step. The previous id is restored afterwards, so a
    // nested runNextStep leaves the outer marking intact.
    outer = std::exchange(mainLoop_, std::this_thread::get_id());
  }
  step();
  std::lock_guard lock(mutex_);
  mainLoop_ = outer;
  return true;
}

std::size_t FakeShell::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void FakeShell::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  clockMillis_ += by.count();
  // delayed_ is ordered by due time, so due entries are always at the front. For example, a step
  // armed at clock 1000 with a 500 ms delay has key 1500, and advance(500) moves the clock to
  // 1500, which queues it. Cancelled timers are erased without queueing, and due steps are only
  // queued: the test still has to drain.
  while (!delayed_.empty() && delayed_.begin()->first <= clockMillis_) {
    auto& [timer, step] = delayed_.begin()->second;
    if (timer.pending()) queue_.push_back(std::move(step));
    delayed_.erase(delayed_.begin());
  }
}

bool FakeShell::runNextWorker() {
  app::Task task;
  {
    std::lock_guard lock(mutex_);
    if (workers_.empty()) return false;
    task = std::move(workers_.front());
    workers_.pop_front();
  }
  // Workers run on the calling thread with the cancellable worker context; they do not count as
  // the main loop, so credential calls succeed from them.
  task(workerContext_);
  return true;
}

int FakeShell::runWorkers() {
  int ran = 0;
  while (runNextWorker()) ++ran;
  return ran;
}

std::size_t FakeShell::pendingWorkers() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void FakeShell::shutdown() {
  std::deque<app::Task> dropped;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    // The unrun tasks are swapped into a local deque and destroyed after the lock is released, so
    // their destructors never run under mutex_.
    dropped.swap(workers_);
  }
  workerContext_.cancel();
}

void FakeShell::post(app::Step step) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(step));
}

app::Timer FakeShell::postAfter(std::chrono::milliseconds delay, app::Step step) {
  // arm splits the step into a handle and the step to fire. The handle stays in delayed_ so that
  // advance can see whether it was cancelled.
  auto [timer, fire] = app::Timer::arm(std::move(step));
  std::lock_guard lock(mutex_);
  delayed_.emplace(clockMillis_ + delay.count(), std::pair{timer, std::move(fire)});
  return timer;
}

void FakeShell::spawn(app::Task task) {
  std::lock_guard lock(mutex_);
  // After shutdown, spawned tasks are discarded without being stored.
  if (!shutDown_) workers_.push_back(std::move(task));
}

base::Time FakeShell::now() const {
  std::lock_guard lock(mutex_);
  // The millisecond clock is scaled to nanoseconds, so the initial 1'765'000'000'000 ms becomes
  // 1'765'000'000'000'000'000 ns.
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
  // The answer is copied now, so changing dialogAnswers later does not alter it; done runs only
  // when the queue is drained.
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

base::Result<std::optional<app::UpdateInfo>> FakeShell::checkForUpdate(const base::Context& ctx) {
  // The call is counted before the cancellation check, so cancelled checks count too.
  ++updateChecks;
  if (base::Error e = ctx.err()) return base::fail(e);
  return updateAnswer;
}

base::Error FakeShell::installUpdate(const base::Context& ctx, const app::UpdateInfo&, const app::UpdateProgress& progress) {
  ++installs;
  for (const auto& [done, total] : installSteps) {
    // Cancellation is checked before each progress report, so a cancel partway through returns the
    // context's error after the reports already made.
    if (base::Error e = ctx.err()) return e;
    progress(done, total);
  }
  return installResult;
}

base::Error FakeShell::relaunch() {
  ++relaunches;
  return relaunchResult;
}

base::Error FakeShell::showInFolder(const std::string& path) {
  opened.push_back("show:" + path);
  return {};
}

base::Error FakeShell::blockingOnMainLoop(const char* what) const {
  std::lock_guard lock(mutex_);
  // A default thread id matches no thread, so outside drain and runNextStep no call is rejected.
  if (mainLoop_ != std::this_thread::get_id()) return {};
  return base::errorf("shell: credential store {}: a blocking call on the main loop", what);
}

base::Result<std::optional<std::string>> FakeShell::secretGet(const base::Context& ctx, const std::string& key) {
  // Checks run in a fixed order: the main-loop check, then the context, then the injected
  // secretFailure. A missing key is an empty optional, not an error.
  if (base::Error err = blockingOnMainLoop("read")) return base::fail(err);
  if (base::Error err = ctx.err()) return base::fail(err);
  std::lock_guard lock(secretsMutex_);
  if (secretFailure) return base::fail(secretFailure);
  const auto it = secrets.find(key);
  if (it == secrets.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Error FakeShell::secretSet(const base::Context& ctx, const std::string& key, const std::string& value) {
  if (base::Error err = blockingOnMainLoop("write")) return err;
  if (base::Error err = ctx.err()) return err;
  std::lock_guard lock(secretsMutex_);
  if (secretFailure) return secretFailure;
  secrets[key] = value;
  return {};
}

base::Error FakeShell::secretDelete(const base::Context& ctx, const std::string& key) {
  if (base::Error err = blockingOnMainLoop("delete")) return err;
  if (base::Error err = ctx.err()) return err;
  std::lock_guard lock(secretsMutex_);
  if (secretFailure) return secretFailure;
  // Erasing a key that is absent is not an error.
  secrets.erase(key);
  return {};
}

}  // namespace testing_support
