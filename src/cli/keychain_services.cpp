// The platform of the account commands through the keychain component: a Qt application object, the
// system's credential store and the window's data directory.
#include "cli/system_services.h"
#include "keychain/credential_store.h"

namespace cli {
namespace {

class KeychainStore final : public CredentialStore {
 public:
  base::Result<std::optional<std::string>> get(const base::Context& ctx, const std::string& key) override {
    return keychain::read(ctx, key);
  }
  base::Error set(const base::Context& ctx, const std::string& key, const std::string& value) override {
    return keychain::write(ctx, key, value);
  }
  base::Error remove(const base::Context& ctx, const std::string& key) override { return keychain::remove(ctx, key); }
};

class KeychainServices final : public SystemServices {
 public:
  KeychainServices(int& argc, char** argv) : application_(argc, argv) {}
  [[nodiscard]] std::string userDataDir() const override { return keychain::userDataDir(); }
  [[nodiscard]] std::shared_ptr<CredentialStore> credentials() const override { return store_; }

 private:
  keychain::CoreApplication application_;  // first in, last out: the keychain's thread needs it
  std::shared_ptr<KeychainStore> store_ = std::make_shared<KeychainStore>();
};

}  // namespace

base::Result<std::unique_ptr<SystemServices>> openSystemServices(int& argc, char** argv) {
  return std::make_unique<KeychainServices>(argc, argv);
}

}  // namespace cli
