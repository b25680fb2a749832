// The OAuth access tokens of the accounts, shared by the main loop and the workers that log in with them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/model.h"
#include "app/shell.h"
#include "base/context.h"
#include "oauth/oauth.h"

namespace app {

// Credential store key of an account's refresh token.
[[nodiscard]] std::string oauthRefreshKey(std::string_view accountID);

// What a refresh reaches beyond the cache: provider configurations and the token exchange.
struct OAuthEnvironment {
  std::function<std::optional<oauth::Config>(std::string_view provider)> configFor;
  std::function<base::Result<oauth::Tokens>(const base::Context&, std::string_view refreshToken, const oauth::Config&)>
      refresh;
  // The environment variables and the providers' token endpoints.
  [[nodiscard]] static OAuthEnvironment standard();
};

// Access tokens by account ID, in memory only. Locks itself; the lock covers only the map, never a token
// exchange or the credential store, so two refreshes of one account may overlap and the later one wins.
// Handed to workers as a shared_ptr; the shell it reads the credential store through outlives them.
class TokenCache final {
 public:
  TokenCache(Shell& shell, OAuthEnvironment environment);

  // The access token to log in with: the cached one while it is valid and not expiring within five
  // minutes, else a fresh one from the refresh token (cached, else the stored one), which is cached and
  // whose refresh token is written back to the store. Empty on every failure. Waits for the credential
  // store and the token endpoint (up to a minute): call it on a worker, never on the main loop.
  [[nodiscard]] std::string accessToken(const base::Context& ctx, const Account& account);

  [[nodiscard]] std::shared_ptr<const oauth::Tokens> cached(std::string_view accountID) const;
  void put(const std::string& accountID, oauth::Tokens tokens);
  // Drops an account's tokens (the account was removed).
  void forget(std::string_view accountID);

 private:
  Shell& shell_;
  const OAuthEnvironment environment_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const oauth::Tokens>, std::less<>> tokens_;
};

}  // namespace app
