// secretForAccount: passwords from memory, OAuth access tokens from the token cache or a refresh.
#include "app/secrets.h"

#include "app/oauth_config.h"

namespace app {

std::string oauthRefreshKey(std::string_view accountID) { return "oauth-refresh:" + std::string(accountID); }

std::mutex& oauthTokensMutex() {
  static std::mutex mutex;
  return mutex;
}

OAuthEnvironment OAuthEnvironment::standard() {
  OAuthEnvironment environment;
  environment.configFor = oauthConfigFor;
  environment.refresh = [](const base::Context& ctx, std::string_view refreshToken, const oauth::Config& config) {
    return oauth::Refresh(ctx, refreshToken, config);
  };
  return environment;
}

namespace {

std::string oauthSecret(App& app, const Account& account, const OAuthEnvironment& environment) {
  std::shared_ptr<oauth::Tokens> cached;
  {
    std::lock_guard lock(oauthTokensMutex());
    if (auto it = app.oauthTokens.find(account.ID); it != app.oauthTokens.end()) cached = it->second;
  }
  if (cached && !cached->AccessToken.empty() && oauth::Valid(cached.get()) && !oauth::ExpiresSoon(cached.get())) {
    return cached->AccessToken;
  }

  std::string refreshToken = cached ? cached->RefreshToken : "";
  if (refreshToken.empty()) {
    // A failing credential store is the same as no stored token.
    auto stored = app.shell().secretGet(oauthRefreshKey(account.ID));
    if (stored && *stored) refreshToken = **stored;
  }
  if (refreshToken.empty()) return {};
  const std::optional<oauth::Config> config = environment.configFor(account.Provider);
  if (!config) return {};

  // No further limit here: the token request has its own 60 seconds.
  auto tokens = environment.refresh(base::Context(), refreshToken, *config);
  if (!tokens) return {};
  auto fresh = std::make_shared<oauth::Tokens>(std::move(*tokens));
  {
    std::lock_guard lock(oauthTokensMutex());
    app.oauthTokens[account.ID] = fresh;
  }
  (void)app.shell().secretSet(oauthRefreshKey(account.ID), fresh->RefreshToken);
  return fresh->AccessToken;
}

}  // namespace

std::string secretForAccount(App& app, const Account* account, const OAuthEnvironment& environment) {
  if (!account) return {};
  if (account->Auth == "oauth2") return oauthSecret(app, *account, environment);
  const auto it = app.secrets.find(account->ID);
  return it == app.secrets.end() ? std::string() : it->second;
}

std::string App::secretForAccount(const Account* account) {
  return app::secretForAccount(*this, account, OAuthEnvironment::standard());
}

}  // namespace app
