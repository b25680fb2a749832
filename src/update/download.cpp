// The artifact download: a private directory, an exclusive file, SHA-256 while streaming.
#include "update/download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/text.h"

namespace update {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::errorf;
using base::fail;

// The read size for fileSHA256.
constexpr std::size_t kReadBlock = 64 * 1024;

std::string systemError(int err) { return std::strerror(err); }

class SHA256 final {
 public:
  // hex() finalises the digest, so each SHA256 object yields one result; the EVP context is freed
  // by the unique_ptr deleter.
  SHA256() : md_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(md_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md_.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lower-case hex digits, high nibble first (0xa5 → "a5"), so
    // SHA-256 gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
      out += kDigits[digest[i] >> 4];
      out += kDigits[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md_;
};

// A file descriptor closed when it goes out of scope.
class FD final {
 public:
  explicit FD(int fd) : fd_(fd) {}
  ~FD() {
    if (fd_ >= 0) ::close(fd_);
  }
  FD(const FD&) = delete;
  FD& operator=(const FD&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // After release the destructor no longer closes the descriptor; the caller must close it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Partial writes are continued and EINTR is retried; any other error stops with errno's text.
Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf("update: write: {}", systemError(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string artifactName(const Update& u) { return "ostra-mail-" + u.version + "." + u.artifact.format; }

}  // namespace

Error makePrivateDirectory(const std::string& dir) {
  std::error_code ec;
  const fs::path path(dir);
  // Parents are made with default permissions, and only dir itself is forced to 0700. The
  // parent_path() != path test stops at a root path.
  if (path.has_parent_path() && path.parent_path() != path) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return errorf("update: create {}: {}", base::quoted(path.parent_path().string()), ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return errorf("update: create {}: {}", base::quoted(dir), systemError(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errorf("update: {}: {}", base::quoted(dir), systemError(errno));
  // lstat does not follow links, so a symlink at dir is refused rather than trusted. The owner
  // must be the effective user, and any other mode is tightened to exactly 0700.
  if (!S_ISDIR(st.st_mode)) return errorf("update: {} is not a directory", base::quoted(dir));
  if (st.st_uid != ::geteuid()) return errorf("update: {} belongs to another user", base::quoted(dir));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return errorf("update: chmod {}: {}", base::quoted(dir), systemError(errno));
  }
  return {};
}

base::Result<std::string> downloadArtifact(const base::Context& ctx, const Update& u, const std::string& updatesDir,
                                           const Fetch& fetch, const Progress& progress) {
  // The version becomes a path component, so it is checked before any directory is made.
  if (!isVersion(u.version)) return fail(errorf("update: {} is not a version", base::quoted(u.version)));
  const std::string dir = (fs::path(updatesDir) / u.version).string();
  if (Error e = makePrivateDirectory(updatesDir)) return fail(e);
  if (Error e = makePrivateDirectory(dir)) return fail(e);
  const std::string path = (fs::path(dir) / artifactName(u)).string();
  // A file left by an earlier attempt is ours (the directory is private): start again.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(errorf("update: remove {}: {}", base::quoted(path), systemError(errno)));
  }
  FD file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(errorf("update: create {}: {}", base::quoted(path), systemError(errno)));

  const std::uint64_t total = u.artifact.size;
  std::uint64_t done = 0;
  int lastPercent = -1;
  SHA256 hash;
  const Error fetched = fetch(ctx, u.artifact.url, total, [&](std::string_view chunk) -> Error {
    // The check runs before each write, e.g. total 1000, done 900 and a 200-byte chunk is refused.
    // So done never passes total and the subtraction cannot wrap.
    if (chunk.size() > total - done) {
      return Error("update: the download is larger than the manifest says", ErrNotVerified());
    }
    if (Error e = writeAll(file.get(), chunk)) return e;
    hash.add(chunk);
    done += chunk.size();
    // lastPercent starts at -1, so the first chunk always reports. After that, progress is called
    // only when the whole percentage changes.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent != lastPercent && progress) {
      lastPercent = percent;
      progress(done, total);
    }
    return {};
  });
  // Failures are taken in order: the fetch error, a short length, a hash mismatch, then fsync. The
  // first one found is kept.
  Error result = fetched;
  if (!result && done != total) result = errorf("update: the download ended after {} of {} bytes", done, total);
  if (!result && hash.hex() != u.artifact.sha256) {
    result = Error("update: the download does not match its SHA-256", ErrNotVerified());
  }
  if (!result && ::fsync(file.get()) != 0) result = errorf("update: sync {}: {}", base::quoted(path), systemError(errno));
  // On success the FD destructor closes the file as the path is returned.
  if (!result) return path;
  ::close(file.release());
  ::unlink(path.c_str());
  return fail(errorf("update: download: {}", result));
}

base::Result<std::string> fileSHA256(const std::string& path) {
  FD file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) return fail(errorf("update: open {}: {}", base::quoted(path), systemError(errno)));
  SHA256 hash;
  std::string block(kReadBlock, '\0');
  while (true) {
    // EINTR is retried and a read of 0 ends the file.
    const ssize_t n = ::read(file.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errorf("update: read {}: {}", base::quoted(path), systemError(errno)));
    if (n == 0) break;
    hash.add(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  return hash.hex();
}

}  // namespace update
