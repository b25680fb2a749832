// The token cache: reuse while fresh, refresh from the cached or stored refresh token, write it back.
#include "app/token_cache.h"

#include "app/oauth_config.h"

namespace app {

std::string oauthRefreshKey(std::string_view accountID) { return "oauth-refresh:" + std::string(accountID); }

OAuthEnvironment OAuthEnvironment::standard() {
  OAuthEnvironment environment;
  environment.configFor = oauthConfigFor;
  environment.refresh = [](const base::Context& ctx, std::string_view refreshToken, const oauth::Config& config) {
    return oauth::Refresh(ctx, refreshToken, config);
  };
  return environment;
}

TokenCache::TokenCache(Shell& shell, OAuthEnvironment environment)
    : shell_(shell), environment_(std::move(environment)) {}

std::shared_ptr<const oauth::Tokens> TokenCache::cached(std::string_view accountID) const {
  std::lock_guard lock(mutex_);
  const auto it = tokens_.find(accountID);
  return it == tokens_.end() ? nullptr : it->second;
}

void TokenCache::put(const std::string& accountID, oauth::Tokens tokens) {
  auto fresh = std::make_shared<const oauth::Tokens>(std::move(tokens));
  std::lock_guard lock(mutex_);
  tokens_[accountID] = std::move(fresh);
}

void TokenCache::forget(std::string_view accountID) {
  std::shared_ptr<const oauth::Tokens> dropped;
  std::lock_guard lock(mutex_);
  if (const auto it = tokens_.find(accountID); it != tokens_.end()) {
    dropped = std::move(it->second);
    tokens_.erase(it);
  }
}

std::string TokenCache::accessToken(const base::Context& ctx, const Account& account) {
  const std::shared_ptr<const oauth::Tokens> held = cached(account.ID);
  if (held && !held->AccessToken.empty() && oauth::Valid(held.get()) && !oauth::ExpiresSoon(held.get())) {
    return held->AccessToken;
  }

  std::string refreshToken = held ? held->RefreshToken : "";
  if (refreshToken.empty()) {
    // A failing credential store is the same as no stored token.
    auto stored = shell_.secretGet(ctx, oauthRefreshKey(account.ID));
    if (stored && *stored) refreshToken = **stored;
  }
  if (refreshToken.empty()) return {};
  const std::optional<oauth::Config> config = environment_.configFor(account.Provider);
  if (!config) return {};

  // No limit of our own: the token request has its 60 seconds, and ctx ends it at exit.
  auto tokens = environment_.refresh(ctx, refreshToken, *config);
  if (!tokens) return {};
  const std::string access = tokens->AccessToken;
  const std::string rotated = tokens->RefreshToken;
  put(account.ID, std::move(*tokens));
  (void)shell_.secretSet(ctx, oauthRefreshKey(account.ID), rotated);
  return access;
}

}  // namespace app
