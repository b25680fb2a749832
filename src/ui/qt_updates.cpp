// The shell's updater: where this build looks for updates, and relaunching into what it installed.
#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <fstream>

#include "keychain/credential_store.h"
#include "ui/qt_shell.h"
#include "update/source_file.h"

namespace ui {

namespace {

// Filled in by a release build's configuration; empty in development builds, which then have no source.
#ifndef OSTRA_UPDATE_MANIFEST_URL
#define OSTRA_UPDATE_MANIFEST_URL ""
#endif
#ifndef OSTRA_UPDATE_PUBLIC_KEYS
#define OSTRA_UPDATE_PUBLIC_KEYS ""
#endif
#ifndef OSTRA_UPDATE_CHANNEL
#define OSTRA_UPDATE_CHANNEL "stable"
#endif

#if defined(_WIN32)
constexpr const char* kPlatform = "windows-x86_64";
#else
constexpr const char* kPlatform = "linux-x86_64";
#endif

std::vector<std::string> splitKeys(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const std::size_t semi = text.find(';');
    if (semi != 0) keys.emplace_back(text.substr(0, semi));
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return keys;
}

}  // namespace

const update::Updater& QtShell::updater() {
  std::call_once(updaterOnce_, [this] {
    update::Source source{.manifestURL = OSTRA_UPDATE_MANIFEST_URL,
                          .publicKeys = splitKeys(OSTRA_UPDATE_PUBLIC_KEYS),
                          .expect = {.product = "ostra-mail", .channel = OSTRA_UPDATE_CHANNEL, .platform = kPlatform,
                                     .currentVersion = OSTRA_VERSION},
                          .transport = {}};
    // A source file replaces the built-in source: a private channel, a staging server, the test environment.
    if (const char* file = std::getenv("OSTRA_UPDATE_SOURCE"); file != nullptr && *file != '\0') {
      std::ifstream in(file, std::ios::binary);
      update::applySourceFile(std::string(std::istreambuf_iterator<char>(in), {}), source);
    }
    const char* appImage = std::getenv("APPIMAGE");
    update::Installation where = update::detectInstallation(
        QCoreApplication::applicationFilePath().toStdString(), appImage != nullptr ? appImage : "");
    update::Fetch fetch = update::httpsFetch(source.transport);
    updater_ = std::make_unique<update::Updater>(std::move(source), std::move(where),
                                                 keychain::userDataDir() + "/updates", std::move(fetch));
  });
  return *updater_;
}

base::Result<std::optional<app::UpdateInfo>> QtShell::checkForUpdate(const base::Context& ctx) {
  auto found = updater().check(ctx);
  if (!found) return base::fail(found.error());
  if (!found->has_value()) return std::optional<app::UpdateInfo>();
  return std::optional<app::UpdateInfo>(app::UpdateInfo{.version = (*found)->version, .manifest = **found});
}

base::Error QtShell::installUpdate(const base::Context& ctx, const app::UpdateInfo& info,
                                   const app::UpdateProgress& progress) {
  auto entry = updater().install(ctx, info.manifest, progress);
  if (!entry) return entry.error();
  std::lock_guard lock(installedMutex_);
  installedEntry_ = *entry;
  return {};
}

base::Error QtShell::relaunch() {
  QString program = QCoreApplication::applicationFilePath();
  {
    std::lock_guard lock(installedMutex_);
    if (!installedEntry_.empty()) program = QString::fromStdString(installedEntry_);
  }
  // The new process must find the single-instance lock free; when it cannot start, this process takes
  // the lock back and goes on as the one instance.
  if (releaseLock_) releaseLock_();
  if (!QProcess::startDetached(program, {})) {
    if (retakeLock_) retakeLock_();
    return base::errorf("shell: relaunch {}: the program could not be started", program.toStdString());
  }
  QCoreApplication::quit();
  return {};
}

}  // namespace ui
