// The setup screens' fields and the accounts they stand for: security choices, port texts, the account
// the result step shows and tests, and the field-for-field copies between the application's and the mail
// layer's account records.
#pragma once

#include <string>
#include <string_view>

#include "app/model.h"
#include "app/setup_state.h"

namespace app {

// The segment of a security mode: "starttls" and "none" (white space trimmed, any case) have their own,
// everything else is "ssl". Three segments, so that an unencrypted account is never turned into "ssl".
[[nodiscard]] int tlsIndex(std::string_view security);
// The mode of a segment; an unknown index is "ssl".
[[nodiscard]] std::string tlsModeForIndex(int index);

// The decimal number at the start of text (white space trimmed; an optional sign, digits, anything after
// ignored); the default when there is none, or it is 0 or negative, or it does not fit.
[[nodiscard]] int atoiDefault(std::string_view text, int fallback);

// The account the result step shows and "继续" tests: the manual fields while the manual section is
// open or nothing was found, else the found account. Built from the fields, it keeps the found account's
// login kind (the fields offer no choice of it) and has Provider "custom"; an empty or unreadable port
// is the default port of the chosen security mode.
[[nodiscard]] Account accountFromSetup(const SetupState& state);

// Fills the manual fields (servers, ports, security, login name) from an account.
void prefillManualFields(SetupState& state, const Account& account);

// The two account records are the same fields; these copy one into the other.
[[nodiscard]] mail::Account toMailAccount(const Account& account);
[[nodiscard]] Account fromMailAccount(const mail::Account& account);

}  // namespace app
