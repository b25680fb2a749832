// The HTTPS discovery sources: autoconfig files (three places) and Autodiscover (two places, one
// redirect hop), their documents, and the HTTP client settings they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "mail/discovery/discovery.h"
#include "net/http_client.h"

namespace mail {

inline constexpr std::string_view kDiscoveryUserAgent = "Ostra-Mail/1.0 (Thunderbird-style autoconfig)";
inline constexpr std::size_t kMaxDiscoveryBodyBytes = 524'288;

[[nodiscard]] base::Result<discoveryResult> discoverAutoconfig(const base::Context& ctx, const EmailAddress& address,
                                                               const DiscoveryOptions& options);
[[nodiscard]] base::Result<discoveryResult> discoverAutodiscover(const base::Context& ctx, const EmailAddress& address,
                                                                 const DiscoveryOptions& options);

// The account a document describes and the template its login name was made from.
struct documentAccount {
  Account account;
  std::string usernameTemplate;
};

[[nodiscard]] base::Result<documentAccount> fetchAutoconfigURL(const base::Context& ctx, const std::string& url,
                                                               const EmailAddress& address, const DiscoveryOptions& options);
[[nodiscard]] base::Result<documentAccount> parseAutoconfig(std::string_view body, const EmailAddress& address);

// An Autodiscover answer is either an account or a redirect URL.
struct autodiscoverAnswer {
  std::optional<documentAccount> found;
  std::string redirectURL;
};
[[nodiscard]] std::string buildAutodiscoverRequest(const EmailAddress& address);
[[nodiscard]] base::Result<autodiscoverAnswer> fetchAutodiscoverURL(const base::Context& ctx, const std::string& url,
                                                                    const EmailAddress& address,
                                                                    const DiscoveryOptions& options);
[[nodiscard]] base::Result<autodiscoverAnswer> parseAutodiscover(std::string_view body, const EmailAddress& address);

[[nodiscard]] TLSMode tlsModeFromAutoconfig(std::string_view socketType, int port, bool incoming);
[[nodiscard]] TLSMode autodiscoverTLS(std::string_view encryption, std::string_view ssl, int port);

// The shared client settings: 12 seconds per request, at most two redirects and those to https only,
// bodies read up to one byte past the limit so that readLimitedBody can tell.
[[nodiscard]] net::HTTPOptions discoveryHTTPClient(const DiscoveryOptions& options);
// The body when it is at most 524,288 bytes, else "mail: discovery response is too large".
[[nodiscard]] base::Result<std::string> readLimitedBody(net::HTTPResponse& response);

}  // namespace mail
