// Owner-only directory creation with all missing parents.
#include "store/directories.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace store {
namespace {

namespace fs = std::filesystem;

base::Error mkdirError(const fs::path& path, std::error_code ec) {
  return base::errorf("mkdir {}: {}", path.string(), ec.message());
}

// Creates one directory; false with no error when something already exists there.
bool createOne(const fs::path& path, std::error_code& ec) {
#ifdef _WIN32
  return fs::create_directory(path, ec);
#else
  // Created with its final mode at once, so the directory is never readable by others, not even briefly.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) ec = std::error_code(errno, std::generic_category());
  return false;
#endif
}

base::Error makeAll(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto err = makeAll(parent)) return err;
  }
  if (createOne(path, ec)) return {};
  if (ec) return mkdirError(path, ec);
  // Something exists: fine when another task just created the directory, an error for anything else.
  if (fs::is_directory(path, ec)) return {};
  return mkdirError(path, std::make_error_code(std::errc::not_a_directory));
}

}  // namespace

base::Error makePrivateDirectories(const std::string& dir) { return makeAll(fs::path(dir)); }

}  // namespace store
