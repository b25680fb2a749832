// OAuth 2.0 provider configurations and the refresh-token exchange at a provider's token endpoint.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "net/http_client.h"

namespace oauth {

// "google", "microsoft", or another name (which then needs both endpoint overrides).
using Provider = std::string;
inline constexpr std::string_view kGoogle = "google";
inline constexpr std::string_view kMicrosoft = "microsoft";

struct Config {
  oauth::Provider Provider;
  std::string ClientID;      // required
  std::string ClientSecret;  // empty for public clients
  std::vector<std::string> Scopes;  // asked for at sign-in; a refresh does not send them
  std::string AuthURL;   // empty: the provider's default
  std::string TokenURL;  // empty: the provider's default

  // An empty ClientID, else the result of endpoints().
  [[nodiscard]] base::Error validate() const;
  // The authorization and token URLs: the provider's defaults, each overridden when set.
  [[nodiscard]] base::Result<std::pair<std::string, std::string>> endpoints() const;
  bool operator==(const Config&) const = default;
};

struct Tokens {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  base::Time Expiry;  // the zero time when the endpoint gave no lifetime
  std::string IDToken;
  std::string Email;    // from the ID token
  std::string Subject;  // the ID token's "sub"
  bool operator==(const Tokens&) const = default;
};

// Usable now: an access token that has not expired (one without expiry counts as usable).
// False for no tokens.
[[nodiscard]] bool Valid(const Tokens* tokens, base::Time now = base::Time::now());
// Expires within 300 seconds (or already has). False for no tokens or no expiry.
[[nodiscard]] bool ExpiresSoon(const Tokens* tokens, base::Time now = base::Time::now());

// A whole number of seconds that JSON may carry as a number or as a quoted string.
struct flexSeconds {
  std::int64_t seconds = 0;
  // Reads the raw JSON text of the value: quotes stripped, empty or null is 0.
  [[nodiscard]] base::Error UnmarshalJSON(std::string_view raw);
};

// The token endpoint's JSON answer; unknown keys are ignored.
struct tokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  flexSeconds expires_in;
  std::string id_token;
  std::string error;
  std::string error_description;

  // The tokens it carries; `now` is when the answer arrived (the expiry counts from it).
  [[nodiscard]] base::Result<Tokens> tokens(base::Time now = base::Time::now()) const;
};

// Decodes the JSON body of a token answer.
[[nodiscard]] base::Result<tokenResponse> decodeTokenResponse(std::string_view body);

// Judges one answer of the token endpoint: decoding, error fields, status, tokens.
[[nodiscard]] base::Result<Tokens> tokensFromAnswer(int status, std::string_view body, base::Time now = base::Time::now());

// Posts the form (keys in alphabetical order) to the token URL under a 60-second limit inside ctx and
// returns the tokens of the answer. The URL must be HTTPS, and a redirect is an error (never followed).
// `transport` may add trust anchors or connection rules; its time limit, body cap and redirect policy
// are not used.
[[nodiscard]] base::Result<Tokens> requestTokens(const base::Context& ctx, const std::map<std::string, std::string>& form,
                                                 const Config& config, const net::HTTPOptions& transport = {});

// Exchanges a refresh token for new tokens. The result always carries a refresh token: the endpoint's
// new one, or the one that was used.
[[nodiscard]] base::Result<Tokens> Refresh(const base::Context& ctx, std::string_view refreshToken, const Config& config,
                                           const net::HTTPOptions& transport = {});

[[nodiscard]] Config GoogleConfig(std::string_view clientID, std::string_view clientSecret);
[[nodiscard]] Config MicrosoftConfig(std::string_view clientID);

// The providers' published endpoints and scopes.
inline constexpr std::string_view kGoogleAuthURL = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenURL = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kGoogleMailScope = "https://mail.google.com/";
inline constexpr std::string_view kMicrosoftAuthURL = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
inline constexpr std::string_view kMicrosoftTokenURL = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
inline constexpr std::string_view kMicrosoftIMAPScope = "https://outlook.office.com/IMAP.AccessAsUser.All";
inline constexpr std::string_view kMicrosoftSMTPScope = "https://outlook.office.com/SMTP.Send";

}  // namespace oauth
