// Outbox attachment files, the cross-process run lock and orphaned item directories.
#include "app/outbox_files.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "app/draft_files.h"
#include "base/files.h"
#include "store/store.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Younger directories may belong to a queueing that has written its files but not yet its row.
constexpr auto kOrphanAge = std::chrono::minutes(10);

}  // namespace

base::Result<std::vector<std::string>> writeOutboxFiles(const std::string& dir,
                                                        const std::vector<mail::Attachment>& attachments) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const std::string path = (fs::path(dir) / numberedFilename(i + 1, attachments[i].Filename)).string();
    // Returns at the first failed write with an "outbox: " prefix, so the caller gets no list of
    // paths; files written before it stay on disk.
    if (base::Error e = base::writeNewFile(path, attachments[i].Data.view())) return base::fail(base::errorf("outbox: {}", e));
    paths.push_back(path);
  }
  return paths;
}

std::unique_ptr<OutboxRunLock> OutboxRunLock::tryTake(const std::string& cacheDir) {
  std::error_code ec;
  const fs::path dir = fs::path(cacheDir) / "outbox";
  // A failure to create the directory is ignored here; the open below then fails and the caller
  // gets nullptr.
  fs::create_directories(dir, ec);
  const std::string path = (dir / ".run-lock").string();
#ifdef _WIN32
  // Read and write sharing lets every process open the file, so contention is decided by the byte
  // lock below rather than at open; OPEN_ALWAYS creates the file when missing.
  HANDLE h = ::CreateFileW(fs::path(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  OVERLAPPED at{};
  // An exclusive lock on the file's first byte that fails at once instead of waiting; on success
  // the handle moves into the object, and closing it in the destructor drops the lock.
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::unique_ptr<OutboxRunLock>(new OutboxRunLock(reinterpret_cast<std::intptr_t>(h)));
#else
  // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC keeps programs started
  // through exec from inheriting the descriptor.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // LOCK_NB makes a lock already held by another open return an error at once, which becomes
  // nullptr.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<OutboxRunLock>(new OutboxRunLock(fd));
#endif
}

OutboxRunLock::~OutboxRunLock() {
#ifdef _WIN32
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
}

std::vector<std::string> orphanOutboxDirectories(const std::string& cacheDir, const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // If the outbox directory cannot be listed, ec is set, the loop runs zero times and the result
  // is empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(cacheDir) / "outbox", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("q-") || !store::isSafeItemID(name)) continue;
    // is_directory follows links, so the separate is_symlink test is what drops links that point
    // at directories.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    // Linear search of rows for each entry; names are compared exactly.
    if (std::find(rows.begin(), rows.end(), name) != rows.end()) continue;
    const auto changed = entry.last_write_time(ec);
    // An entry whose time cannot be read is skipped rather than treated as old; one changed 9
    // minutes ago is kept back, one changed 10 minutes or more ago is listed.
    if (ec || now - changed < kOrphanAge) continue;
    out.push_back(name);
  }
  return out;
}

}  // namespace app
