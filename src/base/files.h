// Files that must be new: created exclusively with owner-only access, never through a link.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Creates path exclusively (mode 0600), writes data, flushes it to disk and closes it. A name already
// there, link or not, is refused rather than written through; the error then carries the errno EEXIST as
// an int payload so a caller can pick another name. A write that fails removes the file.
[[nodiscard]] Error writeNewFile(const std::string& path, std::string_view data);

#ifndef _WIN32
// The same for name inside the open directory dirfd, so a directory swapped by a link after it was
// checked cannot redirect the write.
[[nodiscard]] Error writeNewFileAt(int dirfd, const std::string& name, std::string_view data);
#endif

}  // namespace base
