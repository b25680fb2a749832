// Percent-encoding for URL query components, path segments and HTML form bodies; URL parsing.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace net {

// A query component: letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX".
[[nodiscard]] std::string queryEscape(std::string_view s);
// One path segment: like queryEscape, but a space is "%20" and "$&+:=@" stay as they are.
[[nodiscard]] std::string pathEscape(std::string_view s);
// "application/x-www-form-urlencoded": key=value pairs in ascending key order joined by "&".
[[nodiscard]] std::string encodeForm(const std::map<std::string, std::string>& values);

// The parts of an absolute URL that callers decide on. Fails for text that is not an absolute URL.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;
};
[[nodiscard]] base::Result<URLParts> parseURL(std::string_view url);

}  // namespace net
