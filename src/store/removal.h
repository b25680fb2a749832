// What the store's operations share about removed accounts: the refusal of their writes, the condition
// that leaves their rows out of reads, and the size of the first deletion step.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace store {

// The text the refusal triggers abort with.
inline constexpr std::string_view kRemovedAccountRefusal = "account removed";

// Leaves the rows of accounts being removed out of a read; "m." for queries that name the table "m".
inline constexpr std::string_view kLiveAccount = "account_id NOT IN (SELECT account_id FROM retired_accounts)";
inline constexpr std::string_view kLiveAccountOfM = "m.account_id NOT IN (SELECT account_id FROM retired_accounts)";

// Messages deleted by the first step of a removal; later steps adjust it.
inline constexpr std::int64_t kFirstRemovalBatch = 256;

// ErrAccountRemoved when err is a refusal trigger's abort, else err unchanged.
[[nodiscard]] base::Error removedOr(base::Error err);

}  // namespace store
