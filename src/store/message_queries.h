// The statements of the cached listing's reads, built only from the program's own text: kept apart so that
// tests can check the query plan of exactly what the store runs.
#pragma once

#include <string_view>

#include "store/database.h"

namespace store {

// The list of a folder, newest first; see Store::Messages for the meaning of the arguments.
[[nodiscard]] Statement listMessagesStatement(std::string_view accountID, std::string_view folderID, int limit);
// The number of unread inbox messages of an account, or of all accounts for an empty ID.
[[nodiscard]] Statement countUnreadStatement(std::string_view accountID);

}  // namespace store
