// The claims of an OpenID Connect ID token that the client uses (read, not verified).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace oauth {

struct IDTokenClaims {
  std::string Email;              // "email"
  std::string PreferredUsername;  // "preferred_username"
  std::string Subject;            // "sub"

  // Email, or PreferredUsername when Email is empty.
  [[nodiscard]] const std::string& EmailAddress() const { return Email.empty() ? PreferredUsername : Email; }
  bool operator==(const IDTokenClaims&) const = default;
};

// Reads the payload of a three-segment token. The signature is not checked: the token is only ever
// taken from the token endpoint's own TLS-protected answer.
[[nodiscard]] base::Result<IDTokenClaims> ParseIDTokenClaims(std::string_view idToken);

}  // namespace oauth
