// The secret an account logs in with: passwords, cached OAuth access tokens, refreshes from the stored
// refresh token, and every way a refresh can come to nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/oauth_config.h"
#include "app/secrets.h"
#include "oauth/build_clients.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

// A token exchange that records its calls and answers as told.
struct FakeExchange {
  std::vector<std::string> refreshTokensSeen;
  base::Result<oauth::Tokens> answer = oauth::Tokens{"at-new", "rt-new", "Bearer", base::Time::now().add(1h), "", "", ""};
  std::optional<oauth::Config> config = oauth::MicrosoftConfig("client");

  app::OAuthEnvironment environment() {
    app::OAuthEnvironment env;
    env.configFor = [this](std::string_view) { return config; };
    env.refresh = [this](const base::Context&, std::string_view token, const oauth::Config&) {
      refreshTokensSeen.emplace_back(token);
      return answer;
    };
    return env;
  }
};

app::Account oauthAccount() {
  app::Account a;
  a.ID = "me@outlook.com";
  a.Email = "me@outlook.com";
  a.Auth = "oauth2";
  a.Provider = "outlook";
  return a;
}

// One app with an OAuth account and a scripted exchange.
struct Fixture {
  FakeShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  FakeExchange exchange;
  app::Account account = oauthAccount();
  std::string secret() { return app::secretForAccount(*app, &account, exchange.environment()); }
};

std::shared_ptr<oauth::Tokens> tokens(std::string access, std::string refresh, std::optional<std::chrono::seconds> left) {
  auto t = std::make_shared<oauth::Tokens>();
  t->AccessToken = std::move(access);
  t->RefreshToken = std::move(refresh);
  if (left) t->Expiry = base::Time::now().add(*left);
  return t;
}

TEST(SecretForAccount, PasswordsAndNoAccount) {
  FakeShell shell;
  auto app = app::newApp(shell, false);
  FakeExchange exchange;
  app::Account password;
  password.ID = "li@example.com";
  app->secrets["li@example.com"] = "pw";
  EXPECT_EQ(app::secretForAccount(*app, &password, exchange.environment()), "pw");
  password.Auth = "password";
  EXPECT_EQ(app::secretForAccount(*app, &password, exchange.environment()), "pw");
  password.ID = "other@example.com";
  EXPECT_EQ(app::secretForAccount(*app, &password, exchange.environment()), "");
  EXPECT_EQ(app::secretForAccount(*app, nullptr, exchange.environment()), "");
  // "OAuth2" is not "oauth2": such an account is a password account.
  app::Account spelled = oauthAccount();
  spelled.Auth = "OAuth2";
  app->secrets[spelled.ID] = "pw2";
  EXPECT_EQ(app::secretForAccount(*app, &spelled, exchange.environment()), "pw2");
  EXPECT_TRUE(exchange.refreshTokensSeen.empty());
}

TEST(SecretForAccount, CachedTokensAreReusedUntilFiveMinutesBeforeExpiry) {
  struct Case {
    std::string name;
    std::optional<std::chrono::seconds> left;
    bool refreshed;
  };
  const Case cases[] = {
      {"301 seconds left", 301s, false},
      {"no expiry", std::nullopt, false},
      {"299 seconds left", 299s, true},
      {"expired", -10s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.app->oauthTokens[f.account.ID] = tokens("at-cached", "rt-cached", c.left);
    const std::string secret = f.secret();
    if (!c.refreshed) {
      EXPECT_EQ(secret, "at-cached");
      EXPECT_TRUE(f.exchange.refreshTokensSeen.empty());
      continue;
    }
    EXPECT_EQ(secret, "at-new");
    EXPECT_EQ(f.exchange.refreshTokensSeen, std::vector<std::string>{"rt-cached"});
    EXPECT_EQ(f.app->oauthTokens[f.account.ID]->AccessToken, "at-new");
    EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-new");
  }
}

TEST(SecretForAccount, TheStoredRefreshTokenIsUsedAndWrittenBack) {
  Fixture f;
  f.shell.secrets["oauth-refresh:me@outlook.com"] = "rt-stored";
  // The endpoint gave no new refresh token: the exchange keeps the old one, which goes back unchanged.
  f.exchange.answer = oauth::Tokens{"at-1", "rt-stored", "Bearer", {}, "", "", ""};
  EXPECT_EQ(f.secret(), "at-1");
  EXPECT_EQ(f.exchange.refreshTokensSeen, std::vector<std::string>{"rt-stored"});
  EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-stored");
  // The new token has no expiry: it is used from the cache from now on.
  EXPECT_EQ(f.secret(), "at-1");
  EXPECT_EQ(f.exchange.refreshTokensSeen.size(), 1u);

  // A cached entry without a refresh token falls back to the store as well.
  f.app->oauthTokens[f.account.ID] = tokens("", "", std::nullopt);
  f.exchange.answer = oauth::Tokens{"at-2", "rt-rotated", "Bearer", {}, "", "", ""};
  EXPECT_EQ(f.secret(), "at-2");
  EXPECT_EQ(f.exchange.refreshTokensSeen.back(), "rt-stored");
  EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-rotated");
}

TEST(SecretForAccount, EveryFailureIsAnEmptySecret) {
  struct Case {
    std::string name;
    bool storeHasToken;
    bool storeFails;
    bool hasConfig;
    bool refreshFails;
    bool refreshCalled;
  };
  const Case cases[] = {
      {"no refresh token anywhere", false, false, true, false, false},
      {"credential store fails", true, true, true, false, false},
      {"no provider configuration", true, false, false, false, false},
      {"refresh fails", true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.storeHasToken) f.shell.secrets["oauth-refresh:me@outlook.com"] = "rt-stored";
    if (c.storeFails) f.shell.secretFailure = base::Error("keychain locked");
    if (!c.hasConfig) f.exchange.config.reset();
    if (c.refreshFails) f.exchange.answer = base::fail(base::Error("oauth: token endpoint returned \"invalid_grant\""));
    EXPECT_EQ(f.secret(), "");
    EXPECT_EQ(!f.exchange.refreshTokensSeen.empty(), c.refreshCalled);
    EXPECT_FALSE(f.app->oauthTokens.contains(f.account.ID));
  }

  // A failing write of the new refresh token does not cost the access token.
  Fixture f;
  f.app->oauthTokens[f.account.ID] = tokens("at-old", "rt-cached", -1s);
  f.shell.secretFailure = base::Error("keychain locked");
  EXPECT_EQ(f.secret(), "at-new");
}

class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(OAuthConfig, ProvidersFromTheEnvironment) {
  const bool builtWithoutFallbacks =
      std::string_view(oauth::kBuildGoogleClientSecret).empty() && std::string_view(oauth::kBuildMicrosoftClientID).empty();
  if (builtWithoutFallbacks) {
    ScopedEnv id("OSTRA_GOOGLE_CLIENT_ID", "gid.apps.googleusercontent.com");
    ScopedEnv secret("OSTRA_GOOGLE_CLIENT_SECRET", nullptr);
    ScopedEnv ms("OSTRA_MICROSOFT_CLIENT_ID", "");
    // Built without fallbacks: a Google ID without its secret, or an empty Microsoft ID, is no configuration.
    EXPECT_FALSE(app::oauthConfigFor("gmail").has_value());
    EXPECT_FALSE(app::oauthConfigFor("outlook").has_value());
  }
  ScopedEnv id("OSTRA_GOOGLE_CLIENT_ID", "gid");
  ScopedEnv secret("OSTRA_GOOGLE_CLIENT_SECRET", "gsecret");
  ScopedEnv ms("OSTRA_MICROSOFT_CLIENT_ID", "mid");
  for (const char* key : {"gmail", "google"}) {
    auto config = app::oauthConfigFor(key);
    ASSERT_TRUE(config.has_value()) << key;
    EXPECT_EQ(*config, oauth::GoogleConfig("gid", "gsecret"));
  }
  for (const char* key : {"outlook", "microsoft"}) {
    auto config = app::oauthConfigFor(key);
    ASSERT_TRUE(config.has_value()) << key;
    EXPECT_EQ(*config, oauth::MicrosoftConfig("mid"));
  }
  for (const char* key : {"Gmail", "qq", "", "custom", "GOOGLE"}) EXPECT_FALSE(app::oauthConfigFor(key).has_value()) << key;

  ScopedEnv empty("OSTRA_TEST_UNSET_VARIABLE", "");
  EXPECT_EQ(app::envOr("OSTRA_TEST_UNSET_VARIABLE", "fallback"), "fallback");
  EXPECT_EQ(app::envOr("OSTRA_MICROSOFT_CLIENT_ID", "fallback"), "mid");
}

}  // namespace
