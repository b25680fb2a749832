// secretForAccount: passwords from the main loop's copy, OAuth access tokens from the token cache; the
// credential-store key of a password.
#include "app/secrets.h"

#include "app/app.h"

namespace app {

std::string passwordKey(std::string_view accountID) { return "account:" + std::string(accountID); }

std::string secretForAccount(const base::Context& ctx, const LoginSecret& login) {
  if (!login.account) return {};
  if (login.account->Auth != "oauth2") return login.password;
  if (!login.tokens) return {};
  return login.tokens->accessToken(ctx, *login.account);
}

LoginSecret App::loginSecretFor(const Account* account) const {
  LoginSecret login;
  if (!account) return login;
  login.account = *account;
  if (account->Auth == "oauth2") {
    login.tokens = oauthTokens;
  } else if (const auto it = secrets.find(account->ID); it != secrets.end()) {
    login.password = it->second;
  }
  return login;
}

}  // namespace app
