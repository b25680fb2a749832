// Provider endpoints, the refresh-token exchange and the reading of the token endpoint's answer.
#include "oauth/oauth.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "base/text.h"
#include "net/url.h"
#include "oauth/idtoken.h"
#include "oauth/json_fields.h"

namespace oauth {

using base::Error;
using base::errorf;
using base::fail;
using namespace std::chrono_literals;

namespace {

// 1 MiB, passed to the HTTP client as its body cap for the token answer.
constexpr std::size_t kMaxTokenResponseBytes = 1'048'576;
// Applied through the request's context, not through the transport options.
constexpr auto kTokenRequestTimeout = 60s;
constexpr auto kExpiresSoonWindow = 300s;
// Lifetimes beyond this are read as this: a century is "does not expire" in practice, and the cap keeps
// the expiry inside the range of the time type.
constexpr std::int64_t kMaxLifetimeSeconds = 100LL * 366 * 24 * 3600;

}  // namespace

bool Valid(const Tokens* tokens, base::Time now) {
  if (!tokens || tokens->AccessToken.empty()) return false;
  // The zero expiry marks an answer without a lifetime, so it counts as usable for as long as the
  // token exists.
  if (tokens->Expiry.isZero()) return true;
  // Strict: at the very instant of Expiry the token is no longer valid.
  return now.before(tokens->Expiry);
}

bool ExpiresSoon(const Tokens* tokens, base::Time now) {
  if (!tokens || tokens->Expiry.isZero()) return false;
  // With now at T, an expiry of T+300s is soon and T+301s is not; a past expiry gives a negative
  // span and so is soon too.
  return tokens->Expiry.since(now) <= kExpiresSoonWindow;
}

Error Config::validate() const {
  if (ClientID.empty()) return Error("oauth: ClientID is empty");
  auto urls = endpoints();
  return urls ? Error() : urls.error();
}

// A known provider starts from its defaults; any other name needs both overrides. "google" with
// only TokenURL set keeps Google's auth URL; "acme" with only AuthURL set fails.
base::Result<std::pair<std::string, std::string>> Config::endpoints() const {
  std::string auth, token;
  if (Provider == kGoogle) {
    auth = kGoogleAuthURL;
    token = kGoogleTokenURL;
  } else if (Provider == kMicrosoft) {
    auth = kMicrosoftAuthURL;
    token = kMicrosoftTokenURL;
  } else if (AuthURL.empty() || TokenURL.empty()) {
    return fail(errorf("oauth: unsupported provider {}", base::quoted(Provider)));
  }
  if (!AuthURL.empty()) auth = AuthURL;
  if (!TokenURL.empty()) token = TokenURL;
  return std::pair{auth, token};
}

Error flexSeconds::UnmarshalJSON(std::string_view raw) {
  // Leading and trailing quotes are stripped in any number, so 3600, "3600" and ""3600"" all read
  // as 3600.
  std::string_view text = base::trimSpace(raw);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  if (text.empty() || text == "null") {
    seconds = 0;
    return {};
  }
  std::string_view digits = text;
  // from_chars rejects a leading '+', so it is removed here and judged below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // "+-5" would otherwise pass, since from_chars accepts the '-' left after the '+' is removed.
  const bool plusMinus = text.starts_with('+') && digits.starts_with('-');
  // Checked before the syntax rules, so 99999999999999999999 is reported as out of range, not as
  // invalid.
  if (ec == std::errc::result_out_of_range) {
    return errorf("invalid expires_in {}: parsing {}: value out of range", base::quoted(text), base::quoted(text));
  }
  // Rejects trailing text ("12abc" leaves end short of the last character) and a bare "+". A plain
  // "-5" is accepted; tokens() ignores values that are not positive.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || plusMinus) {
    return errorf("invalid expires_in {}: parsing {}: invalid syntax", base::quoted(text), base::quoted(text));
  }
  seconds = value;
  return {};
}

base::Result<tokenResponse> decodeTokenResponse(std::string_view body) {
  BASE_TRY(auto json, parseJSON(body));
  tokenResponse answer;
  // A body of just null gives an empty answer, which tokens() then refuses for its missing
  // access_token.
  if (json.is_null()) return answer;
  if (!json.is_object()) return fail(errorf("json: cannot read {} into the token response", json.type_name()));
  for (auto [key, field] : {std::pair{"access_token", &answer.access_token},
                            std::pair{"refresh_token", &answer.refresh_token}, std::pair{"token_type", &answer.token_type},
                            std::pair{"id_token", &answer.id_token}, std::pair{"error", &answer.error},
                            std::pair{"error_description", &answer.error_description}}) {
    if (Error e = readStringField(json, key, *field); e) return fail(e);
  }
  if (auto it = json.find("expires_in"); it != json.end()) {
    // The value goes in as JSON text: 3600 dumps as 3600 and "3600" with its quotes, which
    // UnmarshalJSON strips; true dumps as true and fails as invalid syntax.
    if (Error e = answer.expires_in.UnmarshalJSON(it->dump()); e) return fail(e);
  }
  return answer;
}

base::Result<Tokens> tokenResponse::tokens(base::Time now) const {
  if (access_token.empty()) return fail(Error("oauth: token response is missing access_token"));
  Tokens out;
  out.AccessToken = access_token;
  out.RefreshToken = refresh_token;
  out.TokenType = token_type;
  out.IDToken = id_token;
  // Zero or a negative lifetime leaves Expiry at the zero time, which Valid reads as no expiry.
  if (expires_in.seconds > 0) {
    const std::int64_t seconds = std::min(expires_in.seconds, kMaxLifetimeSeconds);
    out.Expiry = now.add(std::chrono::seconds(seconds));
  }
  // A malformed ID token fails the whole answer, even though the access token itself was usable.
  if (id_token.empty()) return out;
  auto claims = ParseIDTokenClaims(id_token);
  if (!claims) return fail(errorf("oauth: parse id_token: {}", claims.error()));
  out.Email = claims->EmailAddress();
  out.Subject = claims->Subject;
  return out;
}

// The error fields are read before the status, so a 400 that carries an error field reports the
// endpoint's own reason; a non-2xx answer without one reports only its status.
base::Result<Tokens> tokensFromAnswer(int status, std::string_view body, base::Time now) {
  auto answer = decodeTokenResponse(body);
  if (!answer) return fail(errorf("oauth: decode token response (status {}): {}", status, answer.error()));
  if (!answer->error.empty()) {
    if (answer->error_description.empty()) {
      return fail(errorf("oauth: token endpoint returned {}", base::quoted(answer->error)));
    }
    return fail(errorf("oauth: token endpoint returned {}: {}", base::quoted(answer->error), answer->error_description));
  }
  if (status < 200 || status > 299) return fail(errorf("oauth: token endpoint returned status {}", status));
  return answer->tokens(now);
}

base::Result<Tokens> requestTokens(const base::Context& parent, const std::map<std::string, std::string>& form,
                                   const Config& config, const net::HTTPOptions& transport) {
  BASE_TRY(auto urls, config.endpoints());
  const std::string& tokenURL = urls.second;
  // The 60-second limit is layered on the caller's context, so an earlier deadline or cancellation
  // in parent still applies.
  const base::Context ctx = parent.withTimeout(kTokenRequestTimeout);

  auto parsed = net::parseURL(tokenURL);
  if (!parsed) return fail(errorf("oauth: build token request: {}", parsed.error()));
  // The form carries the refresh token and the client secret: they go to the configured endpoint over
  // TLS, and nowhere else.
  if (parsed->scheme != "https") {
    return fail(errorf("oauth: build token request: token endpoint {} does not use HTTPS", base::quoted(tokenURL)));
  }
  net::HTTPRequest request;
  request.method = "POST";
  request.url = tokenURL;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = net::encodeForm(form);

  net::HTTPOptions options = transport;
  // The transport's own limit is cleared; ctx carries the only deadline.
  options.timeout = {};
  options.maxBodyBytes = kMaxTokenResponseBytes;
  options.checkRedirect = nullptr;  // a redirect comes back as the answer, and is refused below
  auto response = net::httpDo(ctx, request, options);
  if (!response) return fail(errorf("oauth: token request: {}", response.error()));
  // With checkRedirect cleared a 3xx arrives as the response itself, and is refused here before
  // its body is read as tokens.
  if (response->status >= 300 && response->status <= 399) {
    return fail(errorf("oauth: token endpoint answered with a redirect (status {}), which is not followed",
                       response->status));
  }
  // The expiry counts from when tokensFromAnswer runs, right after the response arrives.
  return tokensFromAnswer(response->status, response->body);
}

base::Result<Tokens> Refresh(const base::Context& ctx, std::string_view refreshToken, const Config& config,
                             const net::HTTPOptions& transport) {
  // Fails on a bad config before anything is sent.
  if (Error e = config.validate(); e) return fail(e);
  if (refreshToken.empty()) return fail(Error("oauth: refresh token is empty"));
  std::map<std::string, std::string> form{
      {"client_id", config.ClientID}, {"grant_type", "refresh_token"}, {"refresh_token", std::string(refreshToken)}};
  // Sent only when set, so a public client's form has just the three fixed keys.
  if (!config.ClientSecret.empty()) form["client_secret"] = config.ClientSecret;
  BASE_TRY(auto tokens, requestTokens(ctx, form, config, transport));
  // An endpoint that does not send a new refresh token leaves the one just used in place.
  if (tokens.RefreshToken.empty()) tokens.RefreshToken = refreshToken;
  return tokens;
}

Config GoogleConfig(std::string_view clientID, std::string_view clientSecret) {
  Config config;
  config.Provider = kGoogle;
  config.ClientID = clientID;
  config.ClientSecret = clientSecret;
  config.Scopes = {std::string(kGoogleMailScope), "openid", "email"};
  return config;
}

Config MicrosoftConfig(std::string_view clientID) {
  Config config;
  config.Provider = kMicrosoft;
  config.ClientID = clientID;
  config.Scopes = {std::string(kMicrosoftIMAPScope), std::string(kMicrosoftSMTPScope), "offline_access", "openid", "email"};
  return config;
}

}  // namespace oauth
