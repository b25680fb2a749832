// Creating the store's private directories.
#pragma once

#include <string>

#include "base/error.h"

namespace store {

// Creates dir and its missing parents, each new one with mode 0700 (owner only); existing directories are
// left as they are. Fails with "mkdir <path>: <reason>", also when a part of the path is not a directory.
[[nodiscard]] base::Error makePrivateDirectories(const std::string& dir);

}  // namespace store
