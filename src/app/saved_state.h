// The accounts file: its record, its JSON form, and the small-file reading and atomic writing it needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mail/types.h"

namespace app {

// What the accounts file holds. Passwords never enter it.
struct SavedState {
  std::string ActiveAccount;
  int ThemeMode = 0;  // 0 follow the system, 1 light, 2 dark
  std::vector<mail::Account> Accounts;
  std::optional<bool> AutoLoadImages;  // absent in files written before the setting existed
  bool operator==(const SavedState&) const = default;
};

// The file's text: keys in a fixed order, two spaces of indent per level, no trailing newline. Text that is
// not valid UTF-8 is written with U+FFFD in its place rather than failing the save.
[[nodiscard]] base::Result<std::string> encodeSavedState(const SavedState& state);

// Reads the file's text. A JSON null reads as an absent key; a key of the wrong JSON type, a number that
// is not a whole number in range (ports 0-65535), text that is not UTF-8 or anything but an object at the
// top is an error, so that a damaged file is never half applied. Unknown keys are ignored.
[[nodiscard]] base::Result<SavedState> decodeSavedState(std::string_view text);

// The whole content of a regular file of at most maxBytes. Anything else (missing, a directory, a device
// or pipe that could block, a larger file) is an error.
[[nodiscard]] base::Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// Replaces path with bytes so that a reader sees either the old file or the new one whole, never a part:
// the bytes go to a new file with an unpredictable name in the same directory, created exclusively with
// the given mode, are flushed to disk and renamed over path. On failure the temporary file is removed and
// the old file stays as it was. The directory must exist.
[[nodiscard]] base::Error writeFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace app
