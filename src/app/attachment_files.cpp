// Attachment files: cleaned names, the program types, the private temporary directory and safe writes.
#include "app/attachment_files.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "store/directories.h"

#ifdef _WIN32
#include <cstdio>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempSubdirectory = "ostra-mail-attachments";
// Longer "extensions" are more likely part of the name than a type; they are cut like the rest.
constexpr std::size_t kMaxExtensionBytes = 16;

// Characters that are no part of a readable name, or that Windows refuses, or that reorder how the rest
// is shown: a right-to-left override makes "invoice\u202Efdp.exe" read as "invoiceexe.pdf".
bool isReplacedRune(char32_t r) {
  if (r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f)) return true;
  if (r == 0x061c || r == 0x200e || r == 0x200f || (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069)) {
    return true;
  }
  return r < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(r)) != std::string_view::npos;
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 (with the superscript digits Windows also takes),
// in any case, alone or before a dot, with or without spaces before the dot: Windows opens the device.
bool isDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string lower = base::asciiLower(stem);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::ranges::find(kPlain, lower) != kPlain.end()) return true;
  if (lower.size() < 4 || !(lower.starts_with("com") || lower.starts_with("lpt"))) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" || digit == "\u00b2" ||
         digit == "\u00b3";
}

// The longest prefix of text of at most n bytes that does not end inside a UTF-8 sequence.
std::string_view cutUTF8(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

void trimTrailingDotsAndSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// One path element made safe to create as a file; see sanitizeFilename.
std::string cleanElement(std::string_view name, std::size_t maxBytes) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const base::DecodedRune r = base::decodeRune(name.substr(i));
    if (!r.valid || isReplacedRune(r.rune)) {
      out.push_back('_');
    } else {
      out.append(name.substr(i, r.size));
    }
    i += r.size;
  }
  trimTrailingDotsAndSpaces(out);
  const std::size_t firstVisible = out.find_first_not_of(' ');
  out.erase(0, firstVisible == std::string::npos ? out.size() : firstVisible);
  if (out.empty()) out = "attachment";  // also what "." and ".." leave
  if (isDeviceName(out)) out.insert(0, "_");
  if (out.size() <= maxBytes) return out;

  const std::size_t dot = out.rfind('.');
  std::string_view extension;
  if (dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxExtensionBytes && out.size() - dot < maxBytes) {
    extension = std::string_view(out).substr(dot);
  }
  const std::string_view stem = std::string_view(out).substr(0, out.size() - extension.size());
  std::string cut = std::string(cutUTF8(stem, maxBytes - extension.size()));
  trimTrailingDotsAndSpaces(cut);
  if (cut.empty()) cut = "_";
  return cut + std::string(extension);
}

// What the system's default handler runs as code on Windows or Linux. Kept sorted for the binary search.
constexpr auto kProgramExtensions = std::to_array<std::string_view>({
    "ade",      "adp",          "app",          "appimage",   "appinstaller", "application", "appref-ms", "appx",
    "appxbundle", "asp",        "aspx",         "bas",        "bash",         "bat",         "bin",       "cab",
    "cer",      "chm",          "cmd",          "cnt",        "com",          "command",     "cpl",       "crt",
    "csh",      "deb",          "der",          "desktop",    "diagcab",      "dll",         "dmg",       "docm",
    "dotm",     "elf",          "exe",          "fish",       "flatpak",      "flatpakref",  "fxp",       "gadget",
    "grp",      "hlp",          "hpj",          "hta",        "htc",          "img",         "inf",       "ins",
    "iso",      "isp",          "its",          "jar",        "jnlp",         "js",          "jse",       "ksh",
    "library-ms", "lnk",        "mad",          "maf",        "mag",          "mam",         "maq",       "mar",
    "mas",      "mat",          "mau",          "mav",        "maw",          "mcf",         "mda",       "mdb",
    "mde",      "mdt",          "mdw",          "mdz",        "mjs",          "msc",         "msh",       "msi",
    "msix",     "msixbundle",   "msp",          "mst",        "msu",          "ocx",         "ops",       "osd",
    "pcd",      "php",          "pif",          "pkg",        "pl",           "plg",         "potm",      "ppam",
    "ppsm",     "pptm",         "prf",          "prg",        "ps1",          "ps1xml",      "ps2",       "ps2xml",
    "psc1",     "psc2",         "psd1",         "psm1",       "py",           "pyc",         "pyo",       "pyw",
    "pyz",      "pyzw",         "rb",           "reg",        "rpm",          "run",         "scf",       "scr",
    "sct",      "searchconnector-ms", "settingcontent-ms", "sh", "shb",       "shs",         "snap",      "sys",
    "theme",    "url",          "vb",           "vbe",        "vbs",          "vhd",         "vhdx",      "website",
    "ws",       "wsb",          "wsc",          "wsf",        "wsh",          "xbap",        "xlam",      "xll",
    "xlsm",
});
static_assert(std::ranges::is_sorted(kProgramExtensions));

// The temporary files' directory as an open descriptor, when it is one of ours: a directory (a link is
// not followed), owned by this user, with no access for anyone else. Checked on the open descriptor, so a
// swap after the check cannot redirect the writes.
#ifndef _WIN32
base::Result<int> openPrivateDirectory(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::fail(base::errorf("open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    problem = "owned by another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = fmt::format("open to others (mode {:o})", st.st_mode & 07777);
  }
  if (problem.empty()) return fd;
  ::close(fd);
  return base::fail(base::errorf("{}: {}", path.string(), problem));
}

// The directory at path, created with its missing parents (mode 0700) when absent, if it is one of ours.
base::Result<int> ourDirectory(const fs::path& path) {
  if (auto err = store::makePrivateDirectories(path.string())) return base::fail(err);
  return openPrivateDirectory(path);
}

bool alreadyExists(const base::Error& e) {
  const int* code = e.payload<int>();
  return code != nullptr && *code == EEXIST;
}
#endif

#ifdef _WIN32
// Paths are UTF-8 here; a plain std::string would be read in the ANSI code page.
fs::path utf8Path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string utf8String(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
#endif

std::string randomHex() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}", random());
}

std::int64_t nowNanoseconds(const AttachmentTempPlaces& places) {
  if (places.nanoseconds) return places.nanoseconds();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string sanitizeFilename(std::string_view name, std::size_t maxBytes) { return cleanElement(name, maxBytes); }

std::string safeAttachmentName(std::string_view name, std::size_t maxBytes) {
  std::string_view element = base::trimSpace(name);
  if (const std::size_t slash = element.find_last_of("/\\"); slash != std::string_view::npos) {
    element.remove_prefix(slash + 1);
  } else if (element.size() >= 2 && element[1] == ':' && std::isalpha(static_cast<unsigned char>(element[0]))) {
    element.remove_prefix(2);  // "C:name" is relative to the drive's current directory
  }
  return cleanElement(element, maxBytes);
}

std::string fileExtension(std::string_view cleanedName) {
  const std::size_t dot = cleanedName.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base::asciiLower(cleanedName.substr(dot + 1));
}

bool runsAsProgram(std::string_view cleanedName) {
  const std::string extension = fileExtension(cleanedName);
  return !extension.empty() && std::ranges::binary_search(kProgramExtensions, std::string_view(extension));
}

base::Result<std::string> writeAttachmentTemp(const AttachmentTempPlaces& places, std::string_view filename,
                                              std::string_view data) {
  std::error_code ec;
  const fs::path systemTemp = places.systemTemp.empty() ? fs::temp_directory_path(ec) : fs::path(places.systemTemp);
  const fs::path preferred = systemTemp / kTempSubdirectory;
  // Room for the "<ns>-" in front keeps the whole name within the 255 bytes a file system takes.
  constexpr std::size_t kPrefixRoom = 21;
  const std::string cleaned = safeAttachmentName(filename, 255 - kPrefixRoom);
#ifdef _WIN32
  // The temporary directory is the user's own on Windows.
  fs::create_directories(preferred, ec);
  for (std::int64_t stamp = nowNanoseconds(places), end = stamp + 64; stamp < end; ++stamp) {
    const fs::path path = preferred / utf8Path(fmt::format("{}-{}", stamp, cleaned));
    std::FILE* f = ::_wfopen(path.c_str(), L"wbx");  // "x": created exclusively
    if (f == nullptr) continue;
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0 || !written) return base::fail(base::errorf("write {}: failed", utf8String(path)));
    return utf8String(path);
  }
  return base::fail(base::errorf("create in {}: no free name", preferred.string()));
#else
  base::Result<int> dir = ourDirectory(preferred);
  fs::path chosen = preferred;
  if (!dir) {
    if (places.fallback.empty()) return base::fail(dir.error());
    chosen = places.fallback;
    dir = ourDirectory(chosen);
    if (!dir) return base::fail(dir.error());
  }
  base::Error last;
  // Two openings in the same nanosecond (or a name planted ahead) take the next number.
  for (std::int64_t stamp = nowNanoseconds(places), end = stamp + 64; stamp < end; ++stamp) {
    const std::string name = fmt::format("{}-{}", stamp, cleaned);
    last = base::writeNewFileAt(*dir, name, data);
    if (!last) {
      ::close(*dir);
      return (chosen / name).string();
    }
    if (!alreadyExists(last)) break;
  }
  ::close(*dir);
  return base::fail(base::errorf("{}: {}", chosen.string(), last));
#endif
}

base::Error writeFileReplacing(const std::string& path, std::string_view data) {
#ifdef _WIN32
  const fs::path target = utf8Path(path);
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path part = dir / (".ostra-save-" + randomHex() + ".part");
  std::FILE* f = ::_wfopen(part.c_str(), L"wbx");
  if (f == nullptr) return base::errorf("create {}: {}", part.string(), std::strerror(errno));
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0 || !written) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return base::errorf("write {}: failed", part.string());
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) {
    fs::remove(part, ec);
    return base::errorf("rename to {}: {}", path, ec.message());
  }
  return {};
#else
  const fs::path target(path);
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return base::errorf("open {}: {}", dir.string(), std::strerror(errno));
  const std::string part = ".ostra-save-" + randomHex() + ".part";
  base::Error err = base::writeNewFileAt(dirfd, part, data);
  // rename replaces the name itself: a link there is replaced, never followed.
  if (!err && ::renameat(dirfd, part.c_str(), dirfd, target.filename().c_str()) != 0) {
    err = base::errorf("rename to {}: {}", path, std::strerror(errno));
    ::unlinkat(dirfd, part.c_str(), 0);
  }
  ::close(dirfd);
  return err;
#endif
}

}  // namespace app
