// Provider configurations from OSTRA_GOOGLE_CLIENT_ID, OSTRA_GOOGLE_CLIENT_SECRET and OSTRA_MICROSOFT_CLIENT_ID.
#include "app/oauth_config.h"

#include <cstdlib>

#include "oauth/build_clients.h"

namespace app {

std::string envOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // Both an unset and an empty variable yield the fallback, which may itself be empty.
  if (value && *value) return value;
  return std::string(fallback);
}

std::optional<oauth::Config> googleOAuthConfig() {
  const std::string id = envOr("OSTRA_GOOGLE_CLIENT_ID", oauth::kBuildGoogleClientID);
  const std::string secret = envOr("OSTRA_GOOGLE_CLIENT_SECRET", oauth::kBuildGoogleClientSecret);
  // An empty ID or secret, after both the environment and the build value are tried, leaves Google
  // unconfigured.
  if (id.empty() || secret.empty()) return std::nullopt;
  return oauth::GoogleConfig(id, secret);
}

std::optional<oauth::Config> microsoftOAuthConfig() {
  const std::string id = envOr("OSTRA_MICROSOFT_CLIENT_ID", oauth::kBuildMicrosoftClientID);
  // Only the client ID is checked; no secret is read.
  if (id.empty()) return std::nullopt;
  return oauth::MicrosoftConfig(id);
}

std::optional<oauth::Config> oauthConfigFor(std::string_view provider) {
  // Names match exactly and case matters; any other provider has no configuration.
  if (provider == "gmail" || provider == "google") return googleOAuthConfig();
  if (provider == "outlook" || provider == "microsoft") return microsoftOAuthConfig();
  return std::nullopt;
}

}  // namespace app
