// The discovery call of the setup screens: server settings for a typed address, with errors worded for
// the user and the source named as the screens show it.
#pragma once

#include <string>
#include <string_view>

#include "app/setup_state.h"
#include "base/context.h"
#include "base/error.h"
#include "mail/discovery/discovery.h"

namespace app {

// Discovers the settings of the trimmed address under ctx. A failure's text is for the user (see
// discoveryErrorText); an address of only white space is "请输入完整的邮箱地址".
[[nodiscard]] base::Result<DiscoveredAccount> discoverAccount(const base::Context& ctx, std::string_view email,
                                                              const mail::DiscoveryOptions& options = {});

// The user's text for a failed discovery, chosen by its cause: a bad address, no configuration found
// (also what a discovery that ran out of time reports), the time limit or a cancellation, or anything else.
[[nodiscard]] std::string discoveryErrorText(const base::Error& err);

// The display label of a discovery source name; an unknown name is shown as it is.
[[nodiscard]] std::string sourceLabel(std::string_view source);

}  // namespace app
