// The secret an account logs in with: passwords, cached OAuth access tokens, refreshes from the stored
// refresh token, every way a refresh can come to nothing, and the token cache shared across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/oauth_config.h"
#include "app/secrets.h"
#include "oauth/build_clients.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

// A token exchange that records its calls (and the threads they ran on) and answers as told. Safe to
// call from several threads; set the answer before they start.
struct FakeExchange {
  base::Result<oauth::Tokens> answer = oauth::Tokens{"at-new", "rt-new", "Bearer", base::Time::now().add(1h), "", "", ""};
  std::optional<oauth::Config> config = oauth::MicrosoftConfig("client");

  app::OAuthEnvironment environment() {
    app::OAuthEnvironment env;
    env.configFor = [this](std::string_view) { return config; };
    env.refresh = [this](const base::Context&, std::string_view token, const oauth::Config&) {
      std::lock_guard lock(mutex);
      refreshTokensSeen.emplace_back(token);
      threads.push_back(std::this_thread::get_id());
      return answer;
    };
    return env;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return refreshTokensSeen;
  }

  std::mutex mutex;
  std::vector<std::string> refreshTokensSeen;
  std::vector<std::thread::id> threads;
};

app::Account oauthAccount() {
  app::Account a;
  a.ID = "me@outlook.com";
  a.Email = "me@outlook.com";
  a.Auth = "oauth2";
  a.Provider = "outlook";
  return a;
}

// One app with an OAuth account and a scripted exchange; secret() asks as a worker would.
struct Fixture {
  Fixture() { app->oauthTokens = std::make_shared<app::TokenCache>(shell, exchange.environment()); }
  FakeShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  FakeExchange exchange;
  app::Account account = oauthAccount();
  std::string secret() { return secretOf(account); }
  std::string secretOf(const app::Account& a) { return app::secretForAccount(base::Context(), app->loginSecretFor(&a)); }
  std::shared_ptr<const oauth::Tokens> cached() { return app->oauthTokens->cached(account.ID); }
};

oauth::Tokens tokens(std::string access, std::string refresh, std::optional<std::chrono::seconds> left) {
  oauth::Tokens t;
  t.AccessToken = std::move(access);
  t.RefreshToken = std::move(refresh);
  if (left) t.Expiry = base::Time::now().add(*left);
  return t;
}

TEST(SecretForAccount, PasswordsAndNoAccount) {
  Fixture f;
  app::Account password;
  password.ID = "li@example.com";
  f.app->secrets["li@example.com"] = "pw";
  EXPECT_EQ(f.secretOf(password), "pw");
  password.Auth = "password";
  EXPECT_EQ(f.secretOf(password), "pw");
  password.ID = "other@example.com";
  EXPECT_EQ(f.secretOf(password), "");
  EXPECT_EQ(app::secretForAccount(base::Context(), f.app->loginSecretFor(nullptr)), "");
  // "OAuth2" is not "oauth2": such an account is a password account.
  app::Account spelled = oauthAccount();
  spelled.Auth = "OAuth2";
  f.app->secrets[spelled.ID] = "pw2";
  EXPECT_EQ(f.secretOf(spelled), "pw2");
  EXPECT_TRUE(f.exchange.seen().empty());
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
    f.app->oauthTokens->put(f.account.ID, tokens("at-cached", "rt-cached", c.left));
    const std::string secret = f.secret();
    if (!c.refreshed) {
      EXPECT_EQ(secret, "at-cached");
      EXPECT_TRUE(f.exchange.seen().empty());
      continue;
    }
    EXPECT_EQ(secret, "at-new");
    EXPECT_EQ(f.exchange.seen(), std::vector<std::string>{"rt-cached"});
    EXPECT_EQ(f.cached()->AccessToken, "at-new");
    EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-new");
  }
}

TEST(SecretForAccount, TheStoredRefreshTokenIsUsedAndWrittenBack) {
  Fixture f;
  f.shell.secrets["oauth-refresh:me@outlook.com"] = "rt-stored";
  // The endpoint gave no new refresh token: the exchange keeps the old one, which goes back unchanged.
  f.exchange.answer = oauth::Tokens{"at-1", "rt-stored", "Bearer", {}, "", "", ""};
  EXPECT_EQ(f.secret(), "at-1");
  EXPECT_EQ(f.exchange.seen(), std::vector<std::string>{"rt-stored"});
  EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-stored");
  // The new token has no expiry: it is used from the cache from now on.
  EXPECT_EQ(f.secret(), "at-1");
  EXPECT_EQ(f.exchange.seen().size(), 1u);

  // A cached entry without a refresh token falls back to the store as well.
  f.app->oauthTokens->put(f.account.ID, tokens("", "", std::nullopt));
  f.exchange.answer = oauth::Tokens{"at-2", "rt-rotated", "Bearer", {}, "", "", ""};
  EXPECT_EQ(f.secret(), "at-2");
  EXPECT_EQ(f.exchange.seen().back(), "rt-stored");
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
    EXPECT_EQ(!f.exchange.seen().empty(), c.refreshCalled);
    EXPECT_EQ(f.cached(), nullptr);
  }

  // A failing write of the new refresh token does not cost the access token.
  Fixture f;
  f.app->oauthTokens->put(f.account.ID, tokens("at-old", "rt-cached", -1s));
  f.shell.secretFailure = base::Error("keychain locked");
  EXPECT_EQ(f.secret(), "at-new");
}

// The main loop only copies; the worker resolves the copy, refreshing there, and never reads the App.
TEST(LoginSecret, TakenOnTheMainLoopResolvedOnAWorker) {
  Fixture f;
  f.shell.secrets["oauth-refresh:me@outlook.com"] = "rt-stored";
  app::Account password;
  password.ID = "li@example.com";
  f.app->secrets[password.ID] = "pw";

  std::string oauthSecret, passwordSecret;
  f.app->update([&] {
    // On the main loop: copies for two workers, and no exchange or credential store yet.
    f.shell.spawn([&, login = f.app->loginSecretFor(&f.account)](const base::Context& ctx) {
      oauthSecret = app::secretForAccount(ctx, login);
    });
    f.shell.spawn([&, login = f.app->loginSecretFor(&password)](const base::Context& ctx) {
      passwordSecret = app::secretForAccount(ctx, login);
    });
  });
  f.shell.drain();
  EXPECT_TRUE(f.exchange.seen().empty());
  // The App changes before the workers run; they keep what they were given.
  f.app->secrets[password.ID] = "changed";
  f.app->accounts.clear();

  std::thread worker([&] { f.shell.runWorkers(); });
  const std::thread::id workerID = worker.get_id();
  worker.join();
  EXPECT_EQ(oauthSecret, "at-new");
  EXPECT_EQ(passwordSecret, "pw");
  EXPECT_EQ(f.exchange.threads, std::vector<std::thread::id>{workerID});
  EXPECT_EQ(f.shell.secrets["oauth-refresh:me@outlook.com"], "rt-new");
}

// Many workers ask at once while the main loop drops and adds entries. Run under ThreadSanitizer to
// check the locking; the answers are checked everywhere.
TEST(TokenCache, SharedByManyThreads) {
  Fixture f;
  f.shell.secrets["oauth-refresh:me@outlook.com"] = "rt-stored";
  app::Account fresh = oauthAccount();
  fresh.ID = "fresh@outlook.com";
  f.app->oauthTokens->put(fresh.ID, tokens("at-fresh", "rt-fresh", 1h));
  app::Account none = oauthAccount();
  none.ID = "none@outlook.com";

  const app::LoginSecret refreshing = f.app->loginSecretFor(&f.account);
  const app::LoginSecret cachedLogin = f.app->loginSecretFor(&fresh);
  const app::LoginSecret missing = f.app->loginSecretFor(&none);
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 6; ++i) {
    workers.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        wrong += app::secretForAccount(base::Context(), refreshing) != "at-new";
        wrong += app::secretForAccount(base::Context(), cachedLogin) != "at-fresh";
        wrong += app::secretForAccount(base::Context(), missing) != "";
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    f.app->oauthTokens->put("other@outlook.com", tokens("at-other", "", std::nullopt));
    f.app->oauthTokens->forget("other@outlook.com");
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Refreshes of one account may overlap, but the fresh token is reused once cached.
  const std::size_t refreshes = f.exchange.seen().size();
  EXPECT_GE(refreshes, 1u);
  EXPECT_LE(refreshes, 6u);
  EXPECT_EQ(f.cached()->AccessToken, "at-new");
  EXPECT_EQ(f.app->oauthTokens->cached("other@outlook.com"), nullptr);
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
