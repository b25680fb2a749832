// The secret an account logs in with: its remembered password, or a cached or freshly refreshed OAuth
// access token. Taken apart in two: a copy made on the main loop, resolved on a worker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/model.h"
#include "app/token_cache.h"
#include "base/context.h"

namespace app {

// What a worker needs to find an account's login secret, copied on the main loop (see App::loginSecretFor)
// so that the worker never reads the App.
struct LoginSecret {
  std::optional<Account> account;       // none: there is no account
  std::string password;                 // the remembered password of a password account
  std::shared_ptr<TokenCache> tokens;   // the shared token cache, for OAuth accounts
};

// The credential-store key of an account's password ("account:" and the ID); the refresh token's is
// oauthRefreshKey (token_cache.h).
[[nodiscard]] std::string passwordKey(std::string_view accountID);

// The password for accounts whose Auth is not exactly "oauth2"; for those, the token cache's access token.
// Empty when there is none, and on every failure: the login that needed it then fails visibly. May wait
// for a token refresh: call it on a worker.
[[nodiscard]] std::string secretForAccount(const base::Context& ctx, const LoginSecret& login);

}  // namespace app
