// Unpacking an update archive without letting any entry reach outside its directory.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace update {

// The largest unpacked size and entry count an archive may have.
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr std::size_t kMaxEntries = 100000;

enum class PathRules { posix, windows };

// Whether an entry name stays inside the directory it is unpacked into: relative, no "." or ".."
// component, no empty component inside, no control characters; under Windows rules also no drive
// letter, no ':' anywhere (alternate streams) and "\" counts as a separator.
[[nodiscard]] bool isSafeEntryName(std::string_view name, PathRules rules);

// Unpacks a gzip-compressed ustar archive into dir, which must exist and be empty. Only regular files
// and directories are taken; links, devices, long-name and pax records are refused, as are duplicate
// names. Files get mode 0755 when the archive marks them executable, else 0644.
[[nodiscard]] base::Error unpackTarGz(const base::Context& ctx, const std::string& archive, const std::string& dir);

}  // namespace update
