// Attachment files on disk: the two file-name cleaners, the types never handed to the system to open,
// temporary copies for opening, and saving over an existing file without losing it on a failed write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace app {

// A name for the outbox and drafts directories that can be created as a file on every system we build for:
// separators, control characters (C0, DEL, C1), bidirectional controls, invalid UTF-8 and the characters
// Windows refuses become "_"; leading spaces and trailing dots and spaces go; a Windows device name (CON,
// NUL, COM1, ..., alone or before a dot) gets a "_" in front; the result is cut to maxBytes at a UTF-8
// boundary keeping a short extension. Never empty, never "." or "..".
[[nodiscard]] std::string sanitizeFilename(std::string_view name, std::size_t maxBytes = 255);

// The name an attachment is offered or written under: the last element of name by the Windows path rules
// (both slashes separate, a drive is dropped), then cleaned as sanitizeFilename does.
[[nodiscard]] std::string safeAttachmentName(std::string_view name, std::size_t maxBytes = 255);

// The lower-case extension of a cleaned name without its dot ("exe" for "a.PDF .EXE"), or empty.
[[nodiscard]] std::string fileExtension(std::string_view cleanedName);

// Whether the system's default handler would run the file as a program on Windows or Linux (executables,
// scripts, installers, shortcuts, desktop entries, disk images that mount, macro-enabled documents). Judged
// by the extension of the cleaned name, which is what the handler goes by.
[[nodiscard]] bool runsAsProgram(std::string_view cleanedName);

// Where temporary attachment files go: "ostra-mail-attachments" under systemTemp when that is a directory
// of ours (owned by this user, no access for others, not a link), created when missing; otherwise
// `fallback`, a private per-user directory created with mode 0700 and held to the same test.
struct AttachmentTempPlaces {
  std::string systemTemp;  // empty: the system's temporary directory
  std::string fallback;
  // Nanoseconds since the Unix epoch for the file names; empty: the system clock.
  std::function<std::int64_t()> nanoseconds;
};

// Writes data to a new file "<ns>-<safeAttachmentName>" (mode 0600) in the temporary attachment directory,
// created exclusively and never through a link; returns its path. Every call writes a new file.
[[nodiscard]] base::Result<std::string> writeAttachmentTemp(const AttachmentTempPlaces& places,
                                                            std::string_view filename, std::string_view data);

// Writes data to path (mode 0600) through a new file beside it that is renamed over it once complete, so
// a failed write leaves what was at path untouched. A link at path is replaced, never written through.
[[nodiscard]] base::Error writeFileReplacing(const std::string& path, std::string_view data);

}  // namespace app
