// A small ustar reader over zlib's gzip stream, taking files and directories only.
#include "update/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace update {

namespace {

using base::Error;
using base::errorf;

// Headers and file data both come in 512-byte ustar blocks.
constexpr std::size_t kBlock = 512;

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A NUL-padded header field.
std::string_view field(const std::array<char, kBlock>& h, std::size_t offset, std::size_t length) {
  // A field that uses its full length has no NUL and is returned whole.
  std::string_view f(h.data() + offset, length);
  return f.substr(0, f.find('\0'));
}

// An octal number field (spaces and NUL around it allowed); nothing when it is not one.
std::optional<std::uint64_t> octal(const std::array<char, kBlock>& h, std::size_t offset, std::size_t length) {
  // Leading spaces and trailing spaces or NULs are trimmed; at most 11 digits are accepted, so the
  // value always fits. For example, "00000001750 " gives 1000.
  std::string_view f(h.data() + offset, length);
  while (!f.empty() && (f.front() == ' ')) f.remove_prefix(1);
  while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.remove_suffix(1);
  if (f.empty() || f.size() > 11) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : f) {
    // Any non-octal byte, including a space between digits, makes the field invalid.
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The checksum is the unsigned sum of all 512 bytes, with the 8 checksum bytes at 148..155 counted
// as spaces (32 each).
bool checksumMatches(const std::array<char, kBlock>& h) {
  const auto stored = octal(h, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

class GzReader final {
 public:
  explicit GzReader(gzFile f) : file_(f) {}
  ~GzReader() {
    if (file_) gzclose(file_);
  }
  GzReader(const GzReader&) = delete;
  GzReader& operator=(const GzReader&) = delete;
  // Fills buffer exactly; false at a short read or a stream error.
  bool read(char* buffer, std::size_t n) {
    while (n > 0) {
      // gzread may return fewer bytes than asked, so the loop continues; 0 (end of stream) or a
      // negative value (error) ends it with false.
      const int got = gzread(file_, buffer, static_cast<unsigned>(n));
      if (got <= 0) return false;
      buffer += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  gzFile file_;
};

// Each component is created in turn, e.g. "a/b" makes dir/a and then dir/a/b. EEXIST is accepted,
// but lstat must then show a real directory, so a symlink anywhere in the path stops the unpack.
Error makeDirectories(const std::string& dir, std::string_view relative) {
  std::string path = dir;
  std::size_t start = 0;
  while (start < relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    path += '/';
    path += relative.substr(start, end - start);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      return errorf("update: unpack: create {}: {}", base::quoted(path), std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return errorf("update: unpack: {} is not a directory", base::quoted(path));
    }
    start = end + 1;
  }
  return {};
}

Error writeEntry(GzReader& in, const std::string& path, std::uint64_t size, bool executable) {
  // O_EXCL makes an existing path fail, which is how a duplicate file name is refused; O_NOFOLLOW
  // keeps a link from being written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return errorf("update: unpack: create {}: {}", base::quoted(path), std::strerror(errno));
  std::array<char, kBlock> block{};
  Error err;
  for (std::uint64_t left = size; left > 0 && !err;) {
    // Data is padded to whole blocks, so full blocks are read and only the remainder is written. A
    // 1000-byte file reads 1024 bytes and writes 512 + 488.
    if (!in.read(block.data(), kBlock)) {
      err = Error("update: unpack: the archive ends inside a file");
      break;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    // A short write counts as a failure, the same as an error.
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      err = errorf("update: unpack: write {}: {}", base::quoted(path), std::strerror(errno));
    }
    left -= n;
  }
  // The file is synced only when every write succeeded; the descriptor is closed either way.
  if (!err && ::fsync(fd) != 0) err = errorf("update: unpack: sync {}: {}", base::quoted(path), std::strerror(errno));
  ::close(fd);
  return err;
}

}  // namespace

bool isSafeEntryName(std::string_view name, PathRules rules) {
  if (name.empty() || std::ranges::any_of(name, isControl)) return false;
  const bool windows = rules == PathRules::windows;
  const auto separator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  // A leading separator means an absolute path.
  if (separator(name.front())) return false;
  if (windows && name.find(':') != std::string_view::npos) return false;
  // A directory entry ends with one separator.
  if (separator(name.back())) name.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < name.size() && !separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // For example, "a/./b" fails at ".", while "a/b/" passes.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

Error unpackTarGz(const base::Context& ctx, const std::string& archive, const std::string& dir) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorf("update: unpack: open {}: {}", base::quoted(archive), std::strerror(errno));
  // On success the gzFile owns fd and GzReader's gzclose closes it; on failure it is closed here.
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) {
    ::close(fd);
    return Error("update: unpack: cannot read the archive");
  }
  GzReader in(gz);
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  std::array<char, kBlock> header{};
  while (true) {
    // Cancellation is checked before each header.
    if (Error e = ctx.err()) return e;
    if (!in.read(header.data(), kBlock)) return Error("update: unpack: the archive has no end marker");
    // The first all-zero block ends the unpack successfully; nothing after it is read.
    if (std::ranges::all_of(header, [](char c) { return c == '\0'; })) return {};
    if (!checksumMatches(header) || field(header, 257, 5) != "ustar") {
      return Error("update: unpack: a damaged or unknown archive header");
    }
    if (++entries > kMaxEntries) return Error("update: unpack: too many entries");
    // The ustar prefix field (offset 345), a '/', and the name field form the full path.
    std::string name(field(header, 345, 155));
    if (!name.empty()) name += '/';
    name += field(header, 0, 100);
    const char type = header[156];
    const auto size = octal(header, 124, 12);
    const auto mode = octal(header, 100, 8);
    // Size and mode must parse for every entry, directories included.
    if (!size || !mode) return Error("update: unpack: a damaged archive header");
    if (!isSafeEntryName(name, PathRules::posix)) {
      return errorf("update: unpack: refused entry {}", base::quoted(name));
    }
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (type == '5') {
      if (Error e = makeDirectories(dir, name)) return e;
      continue;
    }
    if (type != '0' && type != '\0') {
      return errorf("update: unpack: entry {} is not a file or a directory", base::quoted(name));
    }
    // Only regular-file sizes are summed, and the limit is checked before the file is written.
    unpacked += *size;
    if (unpacked > kMaxUnpackedBytes) return Error("update: unpack: the archive unpacks too large");
    // Parent directories are made first, because an archive need not list them.
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
      if (Error e = makeDirectories(dir, std::string_view(name).substr(0, slash))) return e;
    }
    // Any execute bit in the mode (owner, group or other) gives 0755.
    if (Error e = writeEntry(in, dir + "/" + name, *size, (*mode & 0111) != 0)) return e;
  }
}

}  // namespace update
