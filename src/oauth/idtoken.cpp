// ID token payload decoding: base64url without padding, then the JSON claims.
#include "oauth/idtoken.h"

#include <algorithm>

#include "base/base64.h"
#include "oauth/json_fields.h"

namespace oauth {

using base::errorf;
using base::fail;

namespace {

// RFC 4648 base64url without padding. The standard decoder does the work once the alphabet is mapped.
base::Result<std::string> decodeBase64URL(std::string_view text) {
  std::string standard(text);
  for (std::size_t i = 0; i < standard.size(); ++i) {
    char& c = standard[i];
    // The check runs before the mapping, so a '+' made from '-' is never rejected; the error names
    // the offending index i.
    if (c == '+' || c == '/' || c == '=') return fail(errorf("illegal base64 data at input byte {}", i));
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A remainder of one character holds only 6 bits, so no byte can be made from it; 2 or 3
  // characters are valid tails.
  if (standard.size() % 4 == 1) return fail(errorf("illegal base64 data at input byte {}", standard.size() - 1));
  // Pads to a multiple of 4: 6 characters get (4 - 2) % 4 = 2 '=', 8 get none.
  standard.append((4 - standard.size() % 4) % 4, '=');
  base::Base64Decoded decoded = base::base64Decode(standard);
  if (!decoded.complete) return fail(base::Error("illegal base64 data"));
  return std::move(decoded.data);
}

}  // namespace

base::Result<IDTokenClaims> ParseIDTokenClaims(std::string_view idToken) {
  // Dots plus one: "a.b" gives 2 and fails, "a.b.c.d" gives 4 and fails; only exactly two dots
  // pass.
  const auto segments = std::count(idToken.begin(), idToken.end(), '.') + 1;
  if (segments != 3) return fail(errorf("oauth: id_token has {} segments, want 3", segments));
  const std::size_t first = idToken.find('.');
  const std::size_t second = idToken.find('.', first + 1);
  // Between the two dots: for "h.p.s", first is 1 and second 3, so substr(2, 1) is "p". Trailing
  // '=' is then dropped, since the decoder rejects padding.
  std::string_view payload = idToken.substr(first + 1, second - first - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);

  auto bytes = decodeBase64URL(payload);
  if (!bytes) return fail(errorf("oauth: decode id_token payload: {}", bytes.error()));
  auto json = parseJSON(*bytes);
  // JSON null is let through and yields empty claims; an array, string or number is an error.
  if (json && !json->is_object() && !json->is_null()) {
    json = fail(errorf("json: cannot read {} into the claims object", json->type_name()));
  }
  if (!json) return fail(errorf("oauth: decode id_token claims: {}", json.error()));

  IDTokenClaims claims;
  if (json->is_object()) {
    // Each claim goes through readStringField, so a missing or null claim leaves its field empty
    // and a non-string one fails the whole parse.
    for (auto [key, field] : {std::pair{"email", &claims.Email}, std::pair{"preferred_username", &claims.PreferredUsername},
                              std::pair{"sub", &claims.Subject}}) {
      if (base::Error e = readStringField(*json, key, *field); e) {
        return fail(errorf("oauth: decode id_token claims: {}", e));
      }
    }
  }
  return claims;
}

}  // namespace oauth
