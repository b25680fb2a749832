// Reading the token endpoint's answers: lifetimes in their JSON forms, error answers, ID token claims,
// and when cached tokens count as usable.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "base/base64.h"
#include "oauth/idtoken.h"
#include "oauth/oauth.h"

namespace {

using namespace std::chrono_literals;

// A fixed clock reading makes every computed expiry deterministic.
const base::Time kNow = base::Time::fromUnix(1'700'000'000);

// A token whose payload is the given JSON, in base64url without padding.
std::string idToken(std::string_view claimsJSON) {
  // Standard base64 is turned into base64url by removing '=' padding and mapping '+' to '-' and
  // '/' to '_'. Only the middle segment changes between calls; the first and last segments are
  // fixed text.
  std::string payload = base::base64Encode(claimsJSON);
  while (payload.ends_with('=')) payload.pop_back();
  for (char& c : payload) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

TEST(FlexSeconds, ReadsNumbersQuotedNumbersAndNull) {
  struct Case {
    std::string raw;
    std::optional<std::int64_t> seconds;  // nullopt: an error
    std::string error;
  };
  // Whitespace around a quoted number, a leading sign, null, an empty string and the text "null"
  // are all accepted. Fractions, inner spaces, objects and a 20-digit number above the int64
  // maximum of 9223372036854775807 are rejected with the parser's reason.
  const Case cases[] = {
      {"3599", 3599, ""},
      {"\"3599\"", 3599, ""},
      {" \"3599\" ", 3599, ""},
      {"null", 0, ""},
      {"\"\"", 0, ""},
      {"\"null\"", 0, ""},
      {"-30", -30, ""},
      {"\"+45\"", 45, ""},
      {"\"abc\"", std::nullopt, "invalid expires_in \"abc\": parsing \"abc\": invalid syntax"},
      {"3599.5", std::nullopt, "invalid expires_in \"3599.5\": parsing \"3599.5\": invalid syntax"},
      {"\"12 34\"", std::nullopt, "invalid expires_in \"12 34\": parsing \"12 34\": invalid syntax"},
      {"99999999999999999999", std::nullopt,
       "invalid expires_in \"99999999999999999999\": parsing \"99999999999999999999\": value out of range"},
      {"{}", std::nullopt, "invalid expires_in \"{}\": parsing \"{}\": invalid syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    // The value starts at 77, so cases that expect 0 prove that null and empty input reset it
    // rather than leaving it unchanged.
    oauth::flexSeconds value{77};
    base::Error err = value.UnmarshalJSON(c.raw);
    if (c.seconds) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(value.seconds, *c.seconds);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.message(), c.error);
    }
  }
}

TEST(TokenAnswer, LifetimeFormsAndTheirExpiry) {
  struct Case {
    std::string expiresIn;
    std::optional<base::Time> expiry;  // nullopt: no expiry
  };
  // A positive lifetime gives now plus that many seconds, for example kNow plus 3599 s. Null, 0
  // and negative lifetimes leave the expiry at zero, which means no expiry.
  const Case cases[] = {
      {"3599", kNow.add(3599s)}, {"\"3599\"", kNow.add(3599s)}, {"null", std::nullopt},
      {"0", std::nullopt},       {"-5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiresIn);
    auto tokens = oauth::tokensFromAnswer(
        200, R"({"access_token":"at-1","token_type":"Bearer","expires_in":)" + c.expiresIn + "}", kNow);
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
    EXPECT_EQ(tokens->AccessToken, "at-1");
    EXPECT_EQ(tokens->TokenType, "Bearer");
    if (c.expiry) {
      EXPECT_TRUE(tokens->Expiry.equal(*c.expiry));
    } else {
      EXPECT_TRUE(tokens->Expiry.isZero());
    }
  }
  // Without the key at all, and with an absurd lifetime that must not wrap into the past.
  auto none = oauth::tokensFromAnswer(200, R"({"access_token":"at"})", kNow);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->Expiry.isZero());
  // The int64 maximum in seconds must not overflow into a past time; the expiry is only required
  // to lie more than 50 years ahead.
  auto huge = oauth::tokensFromAnswer(200, R"({"access_token":"at","expires_in":9223372036854775807})", kNow);
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(huge->Expiry.after(kNow.add(24h * 365 * 50)));
}

TEST(TokenAnswer, CopiesEveryFieldAndReadsTheIDToken) {
  const std::string id = idToken(R"({"email":"li.lei@example.com","sub":"1234","preferred_username":"x"})");
  // Unknown keys such as "scope" and "extra" are ignored. Email and Subject come from the decoded
  // ID token claims.
  auto tokens = oauth::tokensFromAnswer(200,
                                        R"({"access_token":"at","refresh_token":"rt-new","token_type":"Bearer",)"
                                        R"("id_token":")" + id + R"(","scope":"ignored","extra":{"a":[1,2]}})",
                                        kNow);
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(tokens->RefreshToken, "rt-new");
  EXPECT_EQ(tokens->IDToken, id);
  EXPECT_EQ(tokens->Email, "li.lei@example.com");
  EXPECT_EQ(tokens->Subject, "1234");

  // With no email claim, Email falls back to preferred_username.
  auto preferred = oauth::tokensFromAnswer(
      200, R"({"access_token":"at","id_token":")" + idToken(R"({"preferred_username":"han@outlook.com","sub":"s"})") + "\"}",
      kNow);
  ASSERT_TRUE(preferred.has_value()) << preferred.error().message();
  EXPECT_EQ(preferred->Email, "han@outlook.com");
}

TEST(TokenAnswer, FailuresHaveTheirTextsAndNeverShowTheTokens) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // An error field beats the status code, and any status that is not a success is reported by
  // number, including 302. A missing or empty access_token, or a body of null, gives the same
  // message. Every case also checks that no text beginning "secret-" leaks into the message.
  const Case cases[] = {
      {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
       "oauth: token endpoint returned \"invalid_grant\": Token has been expired or revoked."},
      {401, R"({"error":"invalid_client"})", "oauth: token endpoint returned \"invalid_client\""},
      // An error field wins even over a success status and a token.
      {200, R"({"access_token":"secret-at","error":"temporarily_unavailable"})",
       "oauth: token endpoint returned \"temporarily_unavailable\""},
      {500, "{}", "oauth: token endpoint returned status 500"},
      {302, R"({"access_token":"secret-at"})", "oauth: token endpoint returned status 302"},
      {200, R"({"token_type":"Bearer","refresh_token":"secret-rt"})", "oauth: token response is missing access_token"},
      {200, R"({"access_token":""})", "oauth: token response is missing access_token"},
      {200, "null", "oauth: token response is missing access_token"},
      {200, R"({"access_token":"secret-at","expires_in":"soon"})",
       "oauth: decode token response (status 200): invalid expires_in \"soon\": parsing \"soon\": invalid syntax"},
      {200, R"({"access_token":"secret-at","id_token":"a.b"})",
       "oauth: parse id_token: oauth: id_token has 2 segments, want 3"},
      {200, R"({"access_token":"secret-at","id_token":"a.b.c.d"})",
       "oauth: parse id_token: oauth: id_token has 4 segments, want 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto tokens = oauth::tokensFromAnswer(c.status, c.body, kNow);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(tokens.error().message(), c.error);
    EXPECT_EQ(tokens.error().message().find("secret-"), std::string::npos);
  }
  // Bodies that are not the answer's JSON shape: the decoder's reason follows the fixed prefix.
  for (const char* body : {"<html>bad gateway</html>", "", R"({"access_token":42})", "[1,2]",
                           R"({"access_token":"secret-cut-off)", R"({"access_token":"secret-at" "x"})"}) {
    SCOPED_TRACE(body);
    auto tokens = oauth::tokensFromAnswer(502, body, kNow);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_TRUE(tokens.error().message().starts_with("oauth: decode token response (status 502): "))
        << tokens.error().message();
    EXPECT_EQ(tokens.error().message().find("secret-"), std::string::npos) << tokens.error().message();
  }
  // The five-byte body ends right after the colon, and the decoder's offset 6 is passed through
  // unchanged after the fixed prefix.
  EXPECT_EQ(oauth::tokensFromAnswer(200, "{\"a\":", kNow).error().message(),
            "oauth: decode token response (status 200): json: syntax error at byte 6");
}

TEST(IDToken, ClaimsAndMalformedTokens) {
  auto claims = oauth::ParseIDTokenClaims(idToken(R"({"email":"a@b.c","preferred_username":"p@b.c","sub":"42"})"));
  ASSERT_TRUE(claims.has_value()) << claims.error().message();
  // The claims struct holds email, preferred_username and sub in that order. EmailAddress()
  // prefers the email claim when both are present.
  EXPECT_EQ(*claims, (oauth::IDTokenClaims{"a@b.c", "p@b.c", "42"}));
  EXPECT_EQ(claims->EmailAddress(), "a@b.c");

  // Padding left on the payload is tolerated; URL-safe characters decode (this payload has a "/").
  std::string padded = "h." + base::base64Encode("{\"sub\":\"?\?>\"}") + ".s";
  // The payload is switched to the URL-safe alphabet, but its '=' padding is kept.
  for (char& c : padded) c = c == '/' ? '_' : c == '+' ? '-' : c;
  auto withPadding = oauth::ParseIDTokenClaims(padded);
  ASSERT_TRUE(withPadding.has_value()) << withPadding.error().message();
  EXPECT_EQ(withPadding->Subject, "?\?>");
  // With neither email nor preferred_username present, EmailAddress() is empty.
  EXPECT_EQ(withPadding->EmailAddress(), "");

  struct Case {
    std::string token;
    std::string errorPrefix;
  };
  const Case cases[] = {
      {"onlyone", "oauth: id_token has 1 segments, want 3"},
      {"a.b", "oauth: id_token has 2 segments, want 3"},
      {"", "oauth: id_token has 1 segments, want 3"},
      {"h.*not-base64*.s", "oauth: decode id_token payload: "},
      {"h.eyJzdWIiOiIxIn0+.s", "oauth: decode id_token payload: "},  // standard alphabet is not base64url
      {"h.bm90IGpzb24.s", "oauth: decode id_token claims: "},        // not json
      {"h.WzEsMl0.s", "oauth: decode id_token claims: "},             // [1,2]
      {"h.eyJlbWFpbCI6NX0.s", "oauth: decode id_token claims: "},     // {"email":5}
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto result = oauth::ParseIDTokenClaims(c.token);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with(c.errorPrefix)) << result.error().message();
  }
}

// Valid needs a non-empty access token and either no expiry or an expiry strictly after now.
// ExpiresSoon is true when 300 s or less remain, including tokens already expired. Both are false
// for a null pointer, and ExpiresSoon is false with no expiry or an empty token.
TEST(TokenValidity, ValidAndExpiresSoonAroundTheFiveMinuteWindow) {
  struct Case {
    std::string name;
    std::string accessToken;
    std::optional<std::chrono::seconds> expiresIn;  // nullopt: no expiry
    bool valid;
    bool soon;
  };
  const Case cases[] = {
      {"no expiry", "at", std::nullopt, true, false},
      {"301 seconds left", "at", 301s, true, false},
      {"300 seconds left", "at", 300s, true, true},
      {"299 seconds left", "at", 299s, true, true},
      {"expired", "at", -1s, false, true},
      {"expires now", "at", 0s, false, true},
      {"empty access token", "", 3600s, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    oauth::Tokens tokens;
    tokens.AccessToken = c.accessToken;
    // When no lifetime is given, Expiry keeps its zero default, which counts as no expiry.
    if (c.expiresIn) tokens.Expiry = kNow.add(*c.expiresIn);
    EXPECT_EQ(oauth::Valid(&tokens, kNow), c.valid);
    EXPECT_EQ(oauth::ExpiresSoon(&tokens, kNow), c.soon);
  }
  EXPECT_FALSE(oauth::Valid(nullptr, kNow));
  EXPECT_FALSE(oauth::ExpiresSoon(nullptr, kNow));
}

}  // namespace
