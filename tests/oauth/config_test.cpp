// Provider configurations: default endpoints, overrides, validation, and the refresh's own checks.
#include <gtest/gtest.h>

#include "oauth/oauth.h"

namespace {

// endpoints() returns a pair: the authorization URL first, then the token URL.
TEST(OAuthConfig, ProvidersHaveTheirEndpointsAndScopes) {
  const oauth::Config google = oauth::GoogleConfig("gid", "gsecret");
  EXPECT_EQ(google.Provider, "google");
  EXPECT_EQ(google.ClientID, "gid");
  EXPECT_EQ(google.ClientSecret, "gsecret");
  EXPECT_EQ(google.Scopes, (std::vector<std::string>{"https://mail.google.com/", "openid", "email"}));
  auto g = google.endpoints();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->first, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(g->second, "https://oauth2.googleapis.com/token");

  // MicrosoftConfig takes only a client id and leaves the secret empty.
  const oauth::Config microsoft = oauth::MicrosoftConfig("mid");
  EXPECT_EQ(microsoft.Provider, "microsoft");
  EXPECT_EQ(microsoft.ClientSecret, "");
  EXPECT_EQ(microsoft.Scopes, (std::vector<std::string>{"https://outlook.office.com/IMAP.AccessAsUser.All",
                                                        "https://outlook.office.com/SMTP.Send", "offline_access",
                                                        "openid", "email"}));
  auto m = microsoft.endpoints();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->first, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(m->second, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
}

TEST(OAuthConfig, OverridesAndUnknownProviders) {
  oauth::Config config = oauth::MicrosoftConfig("mid");
  // Overriding only TokenURL replaces just the second endpoint; the authorization URL stays at the
  // provider default.
  config.TokenURL = "https://login.example.test/token";
  auto one = config.endpoints();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->first, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(one->second, "https://login.example.test/token");

  oauth::Config other;
  other.Provider = "Google";  // provider names are exact
  other.ClientID = "id";
  other.TokenURL = "https://t.example.test/token";
  // For an unknown provider, endpoints() fails even though TokenURL is set, and validate() fails
  // with the same text.
  EXPECT_EQ(other.endpoints().error().message(), "oauth: unsupported provider \"Google\"");
  EXPECT_EQ(other.validate().message(), "oauth: unsupported provider \"Google\"");
  other.AuthURL = "https://t.example.test/auth";
  // Once both AuthURL and TokenURL are given, validate() returns an empty error even for an
  // unknown provider.
  EXPECT_FALSE(other.validate());

  oauth::Config noClient = oauth::GoogleConfig("", "s");
  EXPECT_EQ(noClient.validate().message(), "oauth: ClientID is empty");
}

TEST(OAuthRefresh, ChecksComeBeforeAnyRequest) {
  // The token URL is unroutable on purpose: reaching the network would fail differently.
  oauth::Config config = oauth::GoogleConfig("id", "secret");
  config.TokenURL = "https://192.0.2.1/token";
  const base::Context ctx = base::Context().withTimeout(std::chrono::seconds(5));
  // An empty refresh token is rejected before the client id is looked at.
  EXPECT_EQ(oauth::Refresh(ctx, "", config).error().message(), "oauth: refresh token is empty");
  EXPECT_EQ(oauth::Refresh(ctx, "rt", oauth::GoogleConfig("", "")).error().message(), "oauth: ClientID is empty");

  // A token URL that cannot be parsed fails while building the request. The message must not echo
  // the refresh token.
  config.TokenURL = "not a url";
  auto bad = oauth::Refresh(ctx, "rt-secret", config);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("oauth: build token request: ")) << bad.error().message();
  EXPECT_EQ(bad.error().message().find("rt-secret"), std::string::npos);
}

// The context is cancelled before the call. The expected text shows the failure is reported at the
// request stage, not as a failed connection to 192.0.2.1.
TEST(OAuthRefresh, AnEndedContextStopsTheRequest) {
  oauth::Config config = oauth::GoogleConfig("id", "secret");
  config.TokenURL = "https://192.0.2.1/token";
  const base::Context ctx = base::Context().withCancel();
  ctx.cancel();
  auto result = oauth::Refresh(ctx, "rt", config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "oauth: token request: context canceled");
}

}  // namespace
