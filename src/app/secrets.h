// The secret an account logs in with: its remembered password, or a cached or freshly refreshed OAuth
// access token.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/context.h"
#include "oauth/oauth.h"

namespace app {

// Credential store key of an account's refresh token.
[[nodiscard]] std::string oauthRefreshKey(std::string_view accountID);

// Guards App::oauthTokens, which worker tasks read and write too. Held only around map access,
// never during a token exchange.
[[nodiscard]] std::mutex& oauthTokensMutex();

// What secretForAccount reaches beyond the App: provider configurations and the token exchange.
struct OAuthEnvironment {
  std::function<std::optional<oauth::Config>(std::string_view provider)> configFor;
  std::function<base::Result<oauth::Tokens>(const base::Context&, std::string_view refreshToken, const oauth::Config&)>
      refresh;
  // The environment variables and the providers' token endpoints.
  [[nodiscard]] static OAuthEnvironment standard();
};

// App::secretForAccount with its collaborators given. Every failure is an empty secret: the login that
// needed it then fails visibly.
[[nodiscard]] std::string secretForAccount(App& app, const Account* account, const OAuthEnvironment& environment);

}  // namespace app
