// What the account commands need of the platform, for as long as the object lives: the per-user data
// directory the window uses and the system's credential store.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/cli_shell.h"

namespace cli {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  [[nodiscard]] virtual std::string userDataDir() const = 0;
  [[nodiscard]] virtual std::shared_ptr<CredentialStore> credentials() const = 0;
};

// Opens them on the calling thread, which then counts as the tool's main loop; a build without the
// keychain component says so. argc must outlive the result.
[[nodiscard]] base::Result<std::unique_ptr<SystemServices>> openSystemServices(int& argc, char** argv);

}  // namespace cli
