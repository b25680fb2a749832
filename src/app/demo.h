// Built-in sample state for demo mode: the account, its folders and nine messages.
#pragma once

#include <string_view>
#include <vector>

#include "app/model.h"
#include "base/time.h"

namespace app {

[[nodiscard]] Account demoAccount();
[[nodiscard]] std::vector<Folder> demoFolders();
// Built afresh on each call, with dates relative to now.
[[nodiscard]] std::vector<Message> demoMessages(const base::Time& now);

// The application logo as PNG bytes (embedded at build time).
[[nodiscard]] std::string_view logoPNG();

}  // namespace app
