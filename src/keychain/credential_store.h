// The operating system's credential store and the per-user data directory, on Qt Core and QtKeychain:
// what the window and the ostra tool share of the platform. No widgets.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

class QCoreApplication;

namespace keychain {

// The application's name: the credential store's service and the last part of the data directory.
inline constexpr const char* kApplicationName = "Ostra Mail";

// Each call runs one job on the keychain thread and blocks the calling thread until it answers or ctx
// ends. The keychain library serialises its jobs through one object that lives in the thread of the first
// job, so every job runs on one thread that lasts as long as the application object; it is started on
// first use. Needs a Qt application object. Never call these on a main loop: they wait.
// A missing key reads as an empty optional, not an error.
[[nodiscard]] base::Result<std::optional<std::string>> read(const base::Context& ctx, const std::string& key);
base::Error write(const base::Context& ctx, const std::string& key, const std::string& value);
// Deleting a missing key succeeds.
base::Error remove(const base::Context& ctx, const std::string& key);

// The per-user data directory ("userData"): Qt's application data location for kApplicationName, so
// "$XDG_DATA_HOME/Ostra Mail" (else ~/.local/share/Ostra Mail) on Linux. Needs the application object
// to carry that name, as the window's and CoreApplication's do.
[[nodiscard]] std::string userDataDir();

// A Qt application object named kApplicationName, for a program that has none (the keychain's thread and
// its D-Bus connection need one). Lives on the thread that created it; create at most one, before any
// keychain call, and let it outlive them all.
class CoreApplication final {
 public:
  CoreApplication(int& argc, char** argv);
  ~CoreApplication();
  CoreApplication(const CoreApplication&) = delete;
  CoreApplication& operator=(const CoreApplication&) = delete;

 private:
  std::unique_ptr<QCoreApplication> app_;
};

}  // namespace keychain
