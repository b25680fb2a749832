// The refresh-token exchange against the test environment's token endpoint, whose answers are scripted
// by the refresh token sent.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/secrets.h"
#include "integration/send_env.h"
#include "oauth/oauth.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;

// Starts from the Google configuration, which carries both a client id and a secret, and points
// its token URL at the scripted test endpoint, so no request leaves the test environment.
oauth::Config localConfig() {
  oauth::Config config = oauth::GoogleConfig("client-id", "client-secret");
  config.TokenURL = sendenv::env().oauthTokenURL;
  return config;
}

// Each call gets its own 30 s context and the environment's HTTP options; the test endpoint's
// answer is chosen by the refresh token passed here.
base::Result<oauth::Tokens> refresh(std::string_view token, const oauth::Config& config = localConfig()) {
  return oauth::Refresh(base::Context().withTimeout(30s), token, config, sendenv::httpOptions());
}

TEST(OAuthRefresh, TheRequestIsAnAlphabeticalFormWithoutScopes) {
  // With "rt-echo" the expected access token is the form body as sent: the fields are in
  // alphabetical order and there is no scope field.
  auto echoed = refresh("rt-echo");
  ASSERT_TRUE(echoed.has_value()) << echoed.error().message();
  EXPECT_EQ(echoed->AccessToken,
            "client_id=client-id&client_secret=client-secret&grant_type=refresh_token&refresh_token=rt-echo");
  EXPECT_EQ(echoed->TokenType, "application/x-www-form-urlencoded|application/json");

  // The Microsoft configuration is built from a client id only, so the expected form has no
  // client_secret field at all.
  oauth::Config publicClient = oauth::MicrosoftConfig("ms-client");
  publicClient.TokenURL = sendenv::env().oauthTokenURL;
  auto noSecret = refresh("rt-echo", publicClient);
  ASSERT_TRUE(noSecret.has_value());
  EXPECT_EQ(noSecret->AccessToken, "client_id=ms-client&grant_type=refresh_token&refresh_token=rt-echo");
}

TEST(OAuthRefresh, ScriptedAnswers) {
  const base::Time before = base::Time::now();
  auto good = refresh("rt-good");
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(good->AccessToken, "at-rt-good");
  EXPECT_EQ(good->RefreshToken, "rt-good");  // none in the answer: the one used is kept
  EXPECT_EQ(good->Email, "user@oauth.test");
  EXPECT_EQ(good->Subject, "sub-1");
  // These two checks bound the expiry between 3599 s after the start and 3600 s after the end of
  // the call, so it is measured from the time of the request.
  EXPECT_FALSE(good->Expiry.before(before.add(3599s)));
  EXPECT_TRUE(good->Expiry.before(base::Time::now().add(3600s)));

  auto rotated = refresh("rt-rotate");
  ASSERT_TRUE(rotated.has_value());
  EXPECT_EQ(rotated->RefreshToken, "rt-rotated");
  // An expires_in given as a quoted string still yields an expiry; a null one leaves the expiry at
  // zero instead of failing.
  auto quoted = refresh("rt-string-expiry");
  ASSERT_TRUE(quoted.has_value());
  EXPECT_FALSE(quoted->Expiry.isZero());
  auto null = refresh("rt-null-expiry");
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Expiry.isZero());
  auto preferred = refresh("rt-preferred");
  ASSERT_TRUE(preferred.has_value());
  EXPECT_EQ(preferred->Email, "pu@oauth.test");

  struct Case {
    std::string token, error;
  };
  // Each scripted failure must surface with exactly this text, including the endpoint's own error
  // description where it sends one.
  const Case failures[] = {
      {"rt-revoked", "oauth: token endpoint returned \"invalid_grant\": Token has been expired or revoked."},
      {"rt-500", "oauth: token endpoint returned status 500"},
      {"rt-no-access", "oauth: token response is missing access_token"},
      {"rt-two-segments", "oauth: parse id_token: oauth: id_token has 2 segments, want 3"},
      {"rt-letters-expiry",
       "oauth: decode token response (status 200): invalid expires_in \"soon\": parsing \"soon\": invalid syntax"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.token);
    auto result = refresh(c.token);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
  // An answer over 1 MiB is cut there and no longer decodes; the token in it never shows.
  auto big = refresh("rt-big");
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().message().starts_with("oauth: decode token response (status 200): ")) << big.error().message().substr(0, 200);
  // Staying under 1000 characters shows that the error does not carry the cut body with it.
  EXPECT_LT(big.error().message().size(), 1000u);
}

TEST(OAuthRefresh, TransportFailures) {
  oauth::Config config = localConfig();
  config.TokenURL = "https://unknown-host.test/token";
  net::HTTPOptions closed;
  closed.extraCAFile = sendenv::env().caFile;
  // This entry sends the connection to the closed port on loopback, so the request fails at the
  // transport layer rather than at name lookup.
  closed.connectTo = {{"", 0, "127.0.0.1", sendenv::env().closedPort}};
  auto refused = oauth::Refresh(base::Context().withTimeout(30s), "rt-secret-value", config, closed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("oauth: token request: POST https://unknown-host.test/token: "))
      << refused.error().message();
  // The refresh token must not appear in a transport error.
  EXPECT_EQ(refused.error().message().find("rt-secret-value"), std::string::npos);
}

// The account's refresh token is read from the shell's secrets under "oauth-refresh:" plus the
// account ID. "rt-rotate" gets back a new refresh token, which must be written back in place of
// the old one, while the access token is returned as the login secret.
TEST(OAuthRefresh, SecretForAccountRefreshesThroughTheEndpoint) {
  testing_support::FakeShell shell;
  app::Account account;
  account.ID = "me@gmail.com";
  account.Auth = "oauth2";
  account.Provider = "gmail";
  shell.secrets["oauth-refresh:me@gmail.com"] = "rt-rotate";
  app::OAuthEnvironment environment;
  // Every provider gets the local configuration, so the "gmail" provider name does not matter
  // here.
  environment.configFor = [](std::string_view) { return std::optional<oauth::Config>(localConfig()); };
  environment.refresh = [](const base::Context& ctx, std::string_view token, const oauth::Config& config) {
    return oauth::Refresh(ctx, token, config, sendenv::httpOptions());
  };
  auto app = app::newApp(shell, false);
  app->oauthTokens = std::make_shared<app::TokenCache>(shell, environment);
  EXPECT_EQ(app::secretForAccount(base::Context(), app->loginSecretFor(&account)), "at-rt-rotate");
  EXPECT_EQ(shell.secrets["oauth-refresh:me@gmail.com"], "rt-rotated");
  EXPECT_EQ(app->oauthTokens->cached("me@gmail.com")->Email, "user@oauth.test");
}

}  // namespace
