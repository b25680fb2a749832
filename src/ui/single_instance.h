// One running client per user data directory; a second start hands over to the first and exits.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace ui {

// Creates the per-user data directory (and missing parents) readable by its owner only, and takes away
// what others may do in one that exists: it holds the mail cache and the account list.
[[nodiscard]] bool makePrivateDir(const QString& path);

class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const QString& dataDir);
  ~SingleInstance() override;

  // True when this process holds the lock. When another instance holds it, tells that instance
  // (with this process's arguments and working directory) and returns false.
  [[nodiscard]] bool acquire();
  // Gives the lock and the wake-up socket up, so that a build this process starts can take them.
  void release();
  // Runs on the main loop each time another instance starts.
  void onSecondInstance(std::function<void()> fn) { onSecond_ = std::move(fn); }
  [[nodiscard]] QString serverName() const { return serverName_; }

 private:
  QString dataDir_;
  QString serverName_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  std::function<void()> onSecond_;
};

}  // namespace ui
