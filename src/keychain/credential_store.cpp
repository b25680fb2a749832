// The keychain thread: one event loop where every keychain job starts, runs and reports; the data directory.
#include "keychain/credential_store.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

#include "base/completion.h"

namespace keychain {

namespace {

enum class KeychainOp { Read, Write, Delete };

// The answer of one keychain job: an error, or for a read the value (empty when the key is missing).
struct KeychainAnswer {
  base::Error error;
  std::optional<std::string> value;
};

const char* verb(KeychainOp op) {
  switch (op) {
    case KeychainOp::Read: return "read";
    case KeychainOp::Write: return "write";
    case KeychainOp::Delete: return "delete";
  }
  return "use";
}

// The thread and the object on it that parents the jobs. Stopped by the application object's teardown,
// after which no job starts.
class KeychainThread final {
 public:
  static KeychainThread* get() {
    static std::mutex mutex;
    static KeychainThread* instance = nullptr;
    static bool stopped = false;
    std::lock_guard lock(mutex);
    if (!instance && !stopped && QCoreApplication::instance()) {
      instance = new KeychainThread();
      qAddPostRoutine([] {
        std::lock_guard inner(mutex);
        if (!instance) return;
        instance->thread_.quit();
        instance->thread_.wait();
        delete instance;
        instance = nullptr;
        stopped = true;
      });
    }
    return instance;
  }

  [[nodiscard]] QObject* home() const { return home_; }

 private:
  KeychainThread() {
    thread_.setObjectName(QStringLiteral("keychain"));
    home_ = new QObject();
    home_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, home_, &QObject::deleteLater);
    thread_.start();
  }
  QThread thread_;
  QObject* home_ = nullptr;
};

// One job's answer, handed from the keychain thread to the waiting worker.
struct Call {
  base::Completion done;
  KeychainAnswer answer;  // written before done is set
};

KeychainAnswer answerOf(KeychainOp op, QKeychain::Job* job) {
  KeychainAnswer answer;
  if (job->error() == QKeychain::EntryNotFound && op != KeychainOp::Write) return answer;
  if (job->error() != QKeychain::NoError) {
    answer.error = base::errorf("shell: credential store {}: {}", verb(op), job->errorString().toStdString());
    return answer;
  }
  if (op == KeychainOp::Read) {
    const QByteArray data = static_cast<QKeychain::ReadPasswordJob*>(job)->binaryData();
    answer.value = std::string(data.constData(), static_cast<std::size_t>(data.size()));
  }
  return answer;
}

// Runs on the keychain thread.
void startJob(QObject* home, KeychainOp op, const QString& key, const QByteArray& value,
              const std::shared_ptr<Call>& call) {
  const QString service = QString::fromLatin1(kApplicationName);
  QKeychain::Job* job = nullptr;
  switch (op) {
    case KeychainOp::Read: job = new QKeychain::ReadPasswordJob(service, home); break;
    case KeychainOp::Write: {
      auto* write = new QKeychain::WritePasswordJob(service, home);
      write->setBinaryData(value);
      job = write;
      break;
    }
    case KeychainOp::Delete: job = new QKeychain::DeletePasswordJob(service, home); break;
  }
  // Never the library's plain-text fallback: without a keychain, storing fails.
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  job->setKey(key);
  QObject::connect(job, &QKeychain::Job::finished, home, [op, call](QKeychain::Job* finished) {
    call->answer = answerOf(op, finished);
    call->done.set();
  });
  job->start();
}

// Runs one job on the keychain thread; blocks until it answers or ctx ends.
KeychainAnswer runKeychainJob(const base::Context& ctx, KeychainOp op, const std::string& key,
                              const std::string& value = {}) {
  KeychainThread* thread = KeychainThread::get();
  if (!thread) return {base::errorf("shell: credential store {}: the application is shutting down", verb(op)), {}};
  auto call = std::make_shared<Call>();
  QMetaObject::invokeMethod(
      thread->home(),
      [home = thread->home(), op, key = QString::fromStdString(key),
       value = QByteArray(value.data(), static_cast<qsizetype>(value.size())), call] {
        startJob(home, op, key, value, call);
      },
      Qt::QueuedConnection);
  // A caller that stops waiting leaves the job to finish on its own; its answer is dropped with the call.
  if (!call->done.wait(ctx)) return {base::errorf("shell: credential store {}: {}", verb(op), ctx.err()), {}};
  return std::move(call->answer);
}

}  // namespace

base::Result<std::optional<std::string>> read(const base::Context& ctx, const std::string& key) {
  KeychainAnswer answer = runKeychainJob(ctx, KeychainOp::Read, key);
  if (answer.error) return base::fail(std::move(answer.error));
  return std::move(answer.value);
}

base::Error write(const base::Context& ctx, const std::string& key, const std::string& value) {
  return runKeychainJob(ctx, KeychainOp::Write, key, value).error;
}

base::Error remove(const base::Context& ctx, const std::string& key) {
  return runKeychainJob(ctx, KeychainOp::Delete, key).error;
}

std::string userDataDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

CoreApplication::CoreApplication(int& argc, char** argv) : app_(std::make_unique<QCoreApplication>(argc, argv)) {
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
}

CoreApplication::~CoreApplication() = default;

}  // namespace keychain
