// The one wording of connection failures that the user sees.
#pragma once

#include <string>

#include "base/error.h"

namespace app {

// Short Chinese text for an error of the mail, OAuth or network layers; empty when there is no error.
// Classified by words in the error's text: login failures first, then time-outs, then TLS problems.
[[nodiscard]] std::string connectionError(const base::Error& err);

}  // namespace app
