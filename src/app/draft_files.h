// A draft's attachment files on disk: cleaned "%02d-%s" names, writing them beside the draft's old files and
// swapping them in, reading them back without following links, and removing a draft's directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mail/messages.h"

namespace app {

// "%02d-%s": the attachment's position counted from 1 and its name cleaned by sanitizeFilename
// (attachment_files.h), 255 bytes at most.
[[nodiscard]] std::string numberedFilename(std::size_t position, std::string_view filename);

// The name without a leading prefix of ASCII digits and a hyphen; unchanged when there is none.
[[nodiscard]] std::string stripAttachmentPrefix(std::string_view name);

// The name to show for the file at path: its prefix is stripped only when the file lies directly in ownDir
// (the item's own directory, which we numbered); a user's own "2024-plan.txt" keeps its name.
[[nodiscard]] std::string attachmentNameFor(const std::string& path, const std::string& ownDir);

// Draft IDs as this client gives them ("d-" and digits), which are also safe item IDs of the store. Anything
// else never reaches a path.
[[nodiscard]] bool isDraftID(std::string_view id);

// <cacheDir>/drafts/<id>, not created; fails for an ID that is not a draft ID.
[[nodiscard]] base::Result<std::string> draftDirectory(const std::string& cacheDir, std::string_view id);

// New files of a draft written into a fresh directory next to the draft's own, then swapped in. The draft's
// previous directory waits aside until the new row is saved, so a failed save can put it back.
struct DraftFileSwap {
  std::string dir;                 // the draft's directory, where the files end up
  std::string staging;             // where they were written
  std::string previous;            // the draft's old directory while aside; empty when there was none
  std::vector<std::string> paths;  // the files' paths once in dir, in attachment order
};

// Writes each attachment exclusively (mode 0600, never through a link) into a fresh private directory. The
// draft's own directory is not touched. Any file that cannot be written fails the whole step.
[[nodiscard]] base::Result<DraftFileSwap> writeDraftFiles(const std::string& cacheDir, std::string_view id,
                                                          const std::vector<mail::Attachment>& attachments);
// Moves the draft's directory aside and the new one in its place. Something there that is not a directory
// (a file, a link) is left alone and fails the step; on failure the old state is back.
[[nodiscard]] base::Error installDraftFiles(DraftFileSwap& swap);
// After the row was written (keepNew) the old files go; otherwise the new ones go and the old come back.
void settleDraftFiles(const DraftFileSwap& swap, bool keepNew);
// Drops files written but never installed.
void discardDraftFiles(const DraftFileSwap& swap);

// Removes the draft's directory with everything in it; a link there is removed, never followed.
base::Error removeDraftDirectory(const std::string& cacheDir, std::string_view id);

// What an interrupted save or removal can leave in <cacheDir>/drafts: the hidden directories of a swap, and
// draft directories (by name) whose row is gone. Other entries are not ours to judge.
struct DraftLeftovers {
  std::vector<std::string> swapDirectories;
  std::vector<std::string> draftIDs;  // directories named by a draft ID; the caller checks their rows
};
[[nodiscard]] DraftLeftovers listDraftLeftovers(const std::string& cacheDir);
// Removes a path with everything under it; a link is removed, never followed. Errors are ignored.
void removeTree(const std::string& path);

// Reads a regular file of at most maxBytes; a link, a device or a pipe at path is refused, not opened.
[[nodiscard]] base::Result<std::string> readFileNoFollow(const std::string& path, std::size_t maxBytes);

}  // namespace app
