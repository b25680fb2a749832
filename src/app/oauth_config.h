// The two OAuth providers the client knows, configured from the environment with build-time fallbacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "oauth/oauth.h"

namespace app {

// The variable's value, or the fallback when it is unset or empty.
[[nodiscard]] std::string envOr(const char* name, std::string_view fallback);

// Google needs OSTRA_GOOGLE_CLIENT_ID and OSTRA_GOOGLE_CLIENT_SECRET; without both there is no configuration.
[[nodiscard]] std::optional<oauth::Config> googleOAuthConfig();
// Microsoft is a public client: OSTRA_MICROSOFT_CLIENT_ID is enough.
[[nodiscard]] std::optional<oauth::Config> microsoftOAuthConfig();
// By the account's provider key, matched exactly: "gmail" or "google", "outlook" or "microsoft".
[[nodiscard]] std::optional<oauth::Config> oauthConfigFor(std::string_view provider);

}  // namespace app
