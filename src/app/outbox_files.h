// The outbox's files: each item's attachment files, the lock that keeps one pass at a time across
// processes, and the directories that an interrupted queueing left without a row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "mail/messages.h"

namespace app {

// Writes each attachment as "%02d-%s" (position from 1, cleaned name) into dir, created exclusively with
// mode 0600 and never through a link. The first failure is returned; files already written stay.
[[nodiscard]] base::Result<std::vector<std::string>> writeOutboxFiles(const std::string& dir,
                                                                      const std::vector<mail::Attachment>& attachments);

// The outbox's run lock, held while it lives; released by the system when the process dies.
class OutboxRunLock final {
 public:
  // nullptr when another pass holds it (or the lock file cannot be made).
  [[nodiscard]] static std::unique_ptr<OutboxRunLock> tryTake(const std::string& cacheDir);
  ~OutboxRunLock();
  OutboxRunLock(const OutboxRunLock&) = delete;
  OutboxRunLock& operator=(const OutboxRunLock&) = delete;

 private:
  explicit OutboxRunLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Item directories under "<cacheDir>/outbox" whose IDs are not in `rows` and that were last changed more
// than a while ago (a queueing writes its files before its row, so a young one may be in the making).
[[nodiscard]] std::vector<std::string> orphanOutboxDirectories(const std::string& cacheDir,
                                                               const std::vector<std::string>& rows);

}  // namespace app
