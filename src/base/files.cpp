// Exclusive creation and complete writes of new files.
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace base {

namespace {

#ifndef _WIN32
// Writes all of data to fd, then flushes and closes it; fd is closed whatever happens.
Error writeAllAndClose(int fd, const std::string& what, std::string_view data) {
  // write may take fewer bytes than asked, so the loop continues from where it stopped; a write
  // interrupted by a signal (EINTR) is retried.
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      const int code = errno;
      ::close(fd);
      return errorf("write {}: {}", what, std::strerror(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // Data is flushed to disk before success is reported; on failure the descriptor is still closed.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return errorf("write {}: {}", what, std::strerror(code));
  }
  // close can also report an error, and it is returned like a write error; the descriptor is not
  // closed a second time.
  if (::close(fd) != 0) return errorf("close {}: {}", what, std::strerror(errno));
  return {};
}

// The raw errno is the int payload, so a caller can find EEXIST with as<int>.
Error createError(const std::string& what, int code) {
  return Error::withPayload(fmt::format("create {}: {}", what, std::strerror(code)), code);
}
#endif

}  // namespace

#ifdef _WIN32
Error writeNewFile(const std::string& path, std::string_view data) {
  // The bytes of path are read as UTF-8, so non-ASCII names reach _wfopen as the right wide path.
  const std::filesystem::path target(reinterpret_cast<const char8_t*>(path.c_str()));
  std::FILE* f = ::_wfopen(target.c_str(), L"wbx");  // "x": created exclusively
  if (f == nullptr) {
    const int code = errno;
    return Error::withPayload(fmt::format("create {}: {}", path, std::strerror(code)), code);
  }
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose runs even after a short fwrite, so the handle is always released; the partial file is
  // then removed, and any error from that removal is ignored.
  if (std::fclose(f) != 0 || !written) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    return errorf("write {}: failed", path);
  }
  return {};
}
#else
Error writeNewFile(const std::string& path, std::string_view data) {
  // O_CREAT with O_EXCL refuses any existing name, O_NOFOLLOW refuses a final symlink, O_CLOEXEC
  // keeps the descriptor out of child processes, and 0600 gives owner-only access.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return createError(path, errno);
  Error err = writeAllAndClose(fd, path, data);
  // writeAllAndClose has already closed fd whether it succeeded or failed, so only the partly
  // written file is left to remove.
  if (err) ::unlink(path.c_str());
  return err;
}

Error writeNewFileAt(int dirfd, const std::string& name, std::string_view data) {
  const int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return createError(name, errno);
  Error err = writeAllAndClose(fd, name, data);
  // The same dirfd is used as for openat, so the file removed is the one that was created.
  if (err) ::unlinkat(dirfd, name.c_str(), 0);
  return err;
}
#endif

}  // namespace base
