// ostra account add/list/remove: the client's own onboarding and account removal, without the window,
// on the same accounts file, cache and credential store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mail/types.h"

namespace cli {

// "HOST:PORT:SECURITY" (an IPv6 host in square brackets; SECURITY ssl, starttls or none; PORT 1-65535).
[[nodiscard]] std::optional<mail::Server> parseServerSpec(std::string_view text);

// argv[0] is "account".
int runAccount(int argc, char** argv);

}  // namespace cli
