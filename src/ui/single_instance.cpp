// A lock file decides who runs; a local socket carries the second start's wake-up to the first.
#include "ui/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace ui {

bool makePrivateDir(const QString& path) {
  constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!QFileInfo(absolute).isDir()) {
    const QString parent = QFileInfo(absolute).absolutePath();
    if (!QDir().mkpath(parent)) return false;
    // Created with the mode at once, so it is never open to others, not even for a moment.
    if (!QDir().mkdir(absolute, ownerOnly) && !QFileInfo(absolute).isDir()) return false;
  }
  return QFile::setPermissions(absolute, ownerOnly);
}

SingleInstance::SingleInstance(const QString& dataDir) : dataDir_(dataDir) {
  const QByteArray hash = QCryptographicHash::hash(QDir(dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
  serverName_ = QStringLiteral("ostra-mail-") + QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() {
  (void)makePrivateDir(dataDir_);
  lock_ = std::make_unique<QLockFile>(QDir(dataDir_).filePath(QStringLiteral("instance.lock")));
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (socket.waitForConnected(2000)) {
      const QByteArray hello = QCoreApplication::arguments().join(QLatin1Char('\n')).toUtf8() + "\n\n" +
                               QDir::currentPath().toUtf8();
      socket.write(hello);
      socket.waitForBytesWritten(2000);
      socket.disconnectFromServer();
    }
    return false;
  }
  // A server name left by a crashed instance would make listen fail.
  QLocalServer::removeServer(serverName_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      // The other instance's arguments and working directory are not used.
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      if (onSecond_) onSecond_();
    }
  });
  server_->listen(serverName_);
  return true;
}

void SingleInstance::release() {
  if (server_ != nullptr) {
    server_->close();
    delete server_;
    server_ = nullptr;
  }
  if (lock_) lock_->unlock();
  lock_.reset();
}

}  // namespace ui
