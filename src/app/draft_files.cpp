// A draft's attachment files: cleaned names, writing and swapping them in, reading and removing them.
#include "app/draft_files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "app/attachment_files.h"
#include "base/files.h"
#include "base/text.h"
#include "store/directories.h"
#include "store/store.h"

#ifdef _WIN32
#include <cstdio>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {
namespace {

namespace fs = std::filesystem;

// The swap directories are created in this same drafts directory, so each rename stays within one
// parent.
constexpr std::string_view kDraftsSubdirectory = "drafts";
constexpr std::size_t kMaxNameBytes = 255;

// Takes the code as an argument so callers can save errno before close or another call overwrites
// it.
base::Error errnoError(std::string_view step, const std::string& what, int code) {
  return base::errorf("{} {}: {}", step, what, std::strerror(code));
}

std::string randomSuffix() {
  // Each thread has its own generator, seeded once, so concurrent callers share no state and need
  // no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}", random());
}

// A new directory named prefix plus a random suffix, created exclusively with mode 0700.
base::Result<fs::path> makeFreshDirectory(const fs::path& parent, const std::string& prefix) {
  // Exclusive creation never reuses an existing directory or link. A name already taken (EEXIST,
  // or false with no error on Windows) draws a new suffix. Any other failure ends the attempts at
  // once, and eight clashes in a row give up.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path path = parent / (prefix + randomSuffix());
#ifdef _WIN32
    std::error_code ec;
    if (fs::create_directory(path, ec)) return path;
    if (ec) return base::fail(base::errorf("mkdir {}: {}", path.string(), ec.message()));
#else
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return base::fail(errnoError("mkdir", path.string(), errno));
#endif
  }
  return base::fail(base::errorf("mkdir in {}: no free name", parent.string()));
}

// What lies at path itself (a link is reported as a link), or not_found.
fs::file_type typeAt(const fs::path& path) {
  std::error_code ec;
  // With an error code passed, a missing path yields not_found and other failures yield none;
  // installDraftFiles treats none as not a directory.
  return fs::symlink_status(path, ec).type();
}

}  // namespace

std::string numberedFilename(std::size_t position, std::string_view filename) {
  const std::string prefix = fmt::format("{:02d}-", position);
  // Position 1 gives the prefix "01-" (3 bytes), leaving 252 bytes for the name; position 123
  // gives "123-" and 251. The min keeps the subtraction from wrapping.
  return prefix + sanitizeFilename(filename, kMaxNameBytes - std::min(prefix.size(), kMaxNameBytes - 1));
}

std::string stripAttachmentPrefix(std::string_view name) {
  const std::size_t hyphen = name.find('-');
  // A leading hyphen or no hyphen means there is no prefix, so "-x" and "notes" stay as they are.
  // "v2-x" fails the digit test, and "01-report.pdf" becomes "report.pdf".
  if (hyphen == 0 || hyphen == std::string_view::npos) return std::string(name);
  const std::string_view digits = name.substr(0, hyphen);
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::string(name);
  return std::string(name.substr(hyphen + 1));
}

std::string attachmentNameFor(const std::string& path, const std::string& ownDir) {
  const fs::path file(path);
  const std::string name = file.filename().string();
  if (ownDir.empty()) return name;
  // Both paths are normalized as text, without touching the disk, so dot segments compare equal
  // but links are not resolved.
  const bool own = file.parent_path().lexically_normal() == fs::path(ownDir).lexically_normal();
  return own ? stripAttachmentPrefix(name) : name;
}

bool isDraftID(std::string_view id) {
  // The size check refuses "d-" alone, since all_of over an empty rest would be true. "d-12"
  // passes; "d-1a" does not.
  if (!store::isSafeItemID(id) || !id.starts_with("d-") || id.size() == 2) return false;
  return std::ranges::all_of(id.substr(2), [](char c) { return c >= '0' && c <= '9'; });
}

base::Result<std::string> draftDirectory(const std::string& cacheDir, std::string_view id) {
  if (cacheDir.empty()) return base::fail(base::Error("drafts: no cache directory"));
  if (!isDraftID(id)) return base::fail(base::errorf("drafts: refused draft ID {}", base::quoted(id)));
  return (fs::path(cacheDir) / kDraftsSubdirectory / std::string(id)).string();
}

base::Result<DraftFileSwap> writeDraftFiles(const std::string& cacheDir, std::string_view id,
                                            const std::vector<mail::Attachment>& attachments) {
  auto dir = draftDirectory(cacheDir, id);
  if (!dir) return base::fail(dir.error());
  // Staging goes beside the draft's own directory so that installDraftFiles can move it in with a
  // rename; for d-7 its name is ".d-7.new-" followed by sixteen hex digits.
  const fs::path root = fs::path(*dir).parent_path();
  if (auto err = store::makePrivateDirectories(root.string())) return base::fail(base::errorf("drafts: {}", err));
  auto staging = makeFreshDirectory(root, fmt::format(".{}.new-", id));
  if (!staging) return base::fail(base::errorf("drafts: {}", staging.error()));

  DraftFileSwap swap{.dir = *dir, .staging = staging->string()};
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const std::string name = numberedFilename(i + 1, attachments[i].Filename);
    if (auto err = base::writeNewFile((*staging / name).string(), attachments[i].Data)) {
      // A failed write removes the whole staging directory, along with the files written so far.
      discardDraftFiles(swap);
      return base::fail(base::errorf("drafts: {}", err));
    }
    // Each path is recorded where the file will be once staging becomes dir, not where it is now.
    swap.paths.push_back((fs::path(*dir) / name).string());
  }
  return swap;
}

base::Error installDraftFiles(DraftFileSwap& swap) {
  const fs::path dir(swap.dir);
  const fs::file_type existing = typeAt(dir);
  std::error_code ec;
  // An existing draft directory is renamed aside and recorded in previous, so that
  // settleDraftFiles can later restore or delete it.
  if (existing == fs::file_type::directory) {
    auto aside = makeFreshDirectory(dir.parent_path(), fmt::format(".{}.old-", dir.filename().string()));
    if (!aside) return base::errorf("drafts: {}", aside.error());
    // Renaming onto the empty directory just made replaces it; its name was ours alone.
    fs::rename(dir, *aside, ec);
    if (ec) {
      removeTree(aside->string());
      return base::errorf("drafts: move {} aside: {}", dir.string(), ec.message());
    }
    swap.previous = aside->string();
  } else if (existing != fs::file_type::not_found) {
    return base::errorf("drafts: {} is not a directory", dir.string());
  }
  fs::rename(swap.staging, dir, ec);
  if (ec) {
    // When moving staging in fails, the old directory is renamed back and previous is cleared, so
    // a later settle does not act on it. Staging is left for discardDraftFiles.
    if (!swap.previous.empty()) {
      std::error_code back;
      fs::rename(swap.previous, dir, back);
      swap.previous.clear();
    }
    return base::errorf("drafts: move files into {}: {}", dir.string(), ec.message());
  }
  return {};
}

void settleDraftFiles(const DraftFileSwap& swap, bool keepNew) {
  // With keepNew, only the aside copy is deleted; removeTree does nothing when previous is empty.
  if (keepNew) {
    removeTree(swap.previous);
    return;
  }
  // An empty previous means the draft had no directory before, so rolling back removes dir
  // entirely.
  if (swap.previous.empty()) {
    removeTree(swap.dir);
    return;
  }
  // The new files step aside to make room, then the old directory returns under its name.
  std::error_code ec;
  auto aside = makeFreshDirectory(fs::path(swap.dir).parent_path(), fmt::format(".{}.new-", fs::path(swap.dir).filename().string()));
  if (!aside) return;
  fs::rename(swap.dir, *aside, ec);
  if (!ec) fs::rename(swap.previous, swap.dir, ec);
  removeTree(aside->string());
}

void discardDraftFiles(const DraftFileSwap& swap) { removeTree(swap.staging); }

base::Error removeDraftDirectory(const std::string& cacheDir, std::string_view id) {
  auto dir = draftDirectory(cacheDir, id);
  if (!dir) return dir.error();
  std::error_code ec;
  // remove_all reports no error for a missing path, so removing a draft that never had files
  // succeeds.
  fs::remove_all(*dir, ec);
  if (ec) return base::errorf("drafts: remove {}: {}", *dir, ec.message());
  return {};
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::remove_all(path, ec);  // removes links, never descends through them
}

DraftLeftovers listDraftLeftovers(const std::string& cacheDir) {
  DraftLeftovers out;
  if (cacheDir.empty()) return out;
  std::error_code ec;
  // A missing drafts directory sets ec and yields empty lists. An error during iteration stops the
  // loop and keeps what was gathered.
  for (fs::directory_iterator it(fs::path(cacheDir) / kDraftsSubdirectory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The search starts at 1 to skip the leading dot. For ".d-7.new-1f" the dot is at 4, the ID is
    // "d-7" and the rest starts with ".new-".
    const std::size_t dot = name.find('.', 1);
    const bool swapName = name.starts_with(".") && dot != std::string::npos && isDraftID(name.substr(1, dot - 1)) &&
                          (name.substr(dot).starts_with(".new-") || name.substr(dot).starts_with(".old-"));
    if (swapName) {
      out.swapDirectories.push_back(it->path().string());
    } else if (isDraftID(name)) {
      out.draftIDs.push_back(name);
    }
  }
  return out;
}

base::Result<std::string> readFileNoFollow(const std::string& path, std::size_t maxBytes) {
#ifdef _WIN32
  if (typeAt(path) != fs::file_type::regular) return base::fail(base::errorf("read {}: not a regular file", path));
  std::FILE* f = ::_wfopen(fs::path(path).c_str(), L"rb");
  if (f == nullptr) return base::fail(errnoError("open", path, errno));
  // One byte past the limit is read, so a file of maxBytes + 1 bytes or more fills the buffer and
  // fails the size check below.
  std::string out(maxBytes + 1, '\0');
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
#else
  // Non-blocking and without following a link: a pipe, a device or a link put in the file's place is
  // neither waited on nor read through.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return base::fail(errnoError("open", path, errno));
  struct stat st{};
  // fstat on the descriptor checks the file that was actually opened, not whatever the path names
  // now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail(base::errorf("read {}: not a regular file", path));
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return base::fail(errnoError("read", path, code));
    }
    // Once the text passes maxBytes, reading stops. At most one chunk past the limit is appended,
    // which is enough for the check below to fail.
    if (n == 0 || out.size() > maxBytes) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
#endif
  if (out.size() > maxBytes) return base::fail(base::errorf("read {}: larger than {} bytes", path, maxBytes));
  return out;
}

}  // namespace app
