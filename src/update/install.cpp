// Installing on Linux (versioned directories or an AppImage) and planning the Windows install.
#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "update/archive.h"
#include "update/download.h"

namespace update {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::errorf;
using base::fail;

std::string sysError() { return std::strerror(errno); }

bool writableDirectory(const std::string& dir) {
  struct stat st {};
  // stat follows links, so a link to a writable directory counts; access checks write permission
  // for the real user.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) == 0;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // Errors are ignored; this is cleanup only.
  fs::remove_all(path, ec);
}

// Points link at target by making a new link beside it and renaming it over the old one.
Error swapLink(const std::string& link, const std::string& target) {
  // The pid keeps concurrent runs from sharing a temporary name. rename replaces the old link in
  // one step, so link always points at either the old or the new target.
  const std::string fresh = link + ".new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  if (::symlink(target.c_str(), fresh.c_str()) != 0) return errorf("update: link {}: {}", base::quoted(fresh), sysError());
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const Error e = errorf("update: switch {}: {}", base::quoted(link), sysError());
    ::unlink(fresh.c_str());
    return e;
  }
  return {};
}

// A directory is fsynced so the renames and links inside it are persisted.
Error syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errorf("update: open {}: {}", base::quoted(dir), sysError());
  const int rc = ::fsync(fd);
  ::close(fd);
  return rc == 0 ? Error() : errorf("update: sync {}: {}", base::quoted(dir), sysError());
}

base::Result<std::string> installVersioned(const base::Context& ctx, const Update& u, const std::string& artifact,
                                           const std::string& root) {
  if (u.artifact.format != "tar.gz") return fail(errorf("update: a {} artifact cannot be installed here", u.artifact.format));
  const std::string versions = root + "/versions";
  const std::string target = versions + "/" + u.version;
  // symlink_status also counts a dangling link at target as taken.
  if (fs::exists(fs::symlink_status(target))) return fail(errorf("update: version {} is already installed", u.version));
  // Staging sits inside versions so the final rename stays within one directory; a leftover
  // staging tree from the same pid is removed first.
  const std::string staging = versions + "/.staging-" + u.version + "-" + std::to_string(::getpid());
  removeTree(staging);
  if (::mkdir(staging.c_str(), 0755) != 0) return fail(errorf("update: create {}: {}", base::quoted(staging), sysError()));
  Error err = unpackTarGz(ctx, artifact, staging);
  if (!err) {
    const std::string entry = staging + "/" + std::string(kEntryPoint);
    struct stat st {};
    // The entry point must be a regular file, not a link, with the owner execute bit set.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0) {
      err = errorf("update: the archive has no program at {}", kEntryPoint);
    }
  }
  // This is the last cancellation point; after the rename the install is finished regardless.
  if (!err) err = ctx.err();
  if (!err && ::rename(staging.c_str(), target.c_str()) != 0) {
    err = errorf("update: move {} into place: {}", base::quoted(staging), sysError());
  }
  if (err) {
    removeTree(staging);
    return fail(err);
  }
  // e holds the sync result, and only if that succeeds is it replaced by the link swap. If either
  // fails, the new version directory is removed and current keeps its old target.
  if (Error e = syncDirectory(versions); e || (e = swapLink(root + "/current", "versions/" + u.version))) {
    removeTree(target);
    return fail(e);
  }
  (void)syncDirectory(root);
  return root + "/current/" + std::string(kEntryPoint);
}

base::Result<std::string> installAppImage(const Update& u, const std::string& artifact, const std::string& appImage) {
  if (u.artifact.format != "appimage") return fail(errorf("update: a {} artifact cannot replace an AppImage", u.artifact.format));
  // The copy is placed beside the AppImage so the final rename stays in one directory; a leftover
  // from the same pid is removed first.
  const std::string fresh = appImage + ".new-" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  std::error_code ec;
  fs::copy_file(artifact, fresh, ec);
  if (ec) {
    ::unlink(fresh.c_str());
    return fail(errorf("update: copy the new build: {}", ec.message()));
  }
  const std::string previous = appImage + ".previous";
  Error err;
  if (::chmod(fresh.c_str(), 0755) != 0) err = errorf("update: chmod: {}", sysError());
  if (!err) {
    ::unlink(previous.c_str());
    // The hard link keeps the old build's inode as .previous, so renaming the new file over
    // appImage leaves the old content reachable.
    if (::link(appImage.c_str(), previous.c_str()) != 0) err = errorf("update: keep the previous build: {}", sysError());
  }
  if (!err && ::rename(fresh.c_str(), appImage.c_str()) != 0) err = errorf("update: replace the build: {}", sysError());
  // On failure only the new copy is removed; a .previous that was already linked stays.
  if (err) {
    ::unlink(fresh.c_str());
    return fail(err);
  }
  return appImage;
}

}  // namespace

Installation detectInstallation(const std::string& executable, const std::string& appImagePath) {
  Installation none;
  // A non-empty AppImage path takes precedence. It must be absolute with a writable directory,
  // since the new build is renamed into it.
  if (!appImagePath.empty()) {
    const fs::path image(appImagePath);
    if (!image.is_absolute() || !writableDirectory(image.parent_path().string())) return none;
    return {.kind = Installation::Kind::appImage, .appImage = appImagePath};
  }
  // <root>/versions/<version>/bin/<program>
  const fs::path exe(executable);
  // For example, /opt/o/versions/1.2.3/bin/prog gives versionDir /opt/o/versions/1.2.3 and root
  // /opt/o. The parts must be "bin", "versions" and a name isVersion accepts.
  const fs::path versionDir = exe.parent_path().parent_path();
  const fs::path root = versionDir.parent_path().parent_path();
  if (!exe.is_absolute() || exe.parent_path().filename() != "bin" || versionDir.parent_path().filename() != "versions" ||
      !isVersion(versionDir.filename().string())) {
    return none;
  }
  std::error_code ec;
  // ec keeps a failed lookup from throwing and makes it count as not a symlink.
  if (!fs::is_symlink(root / "current", ec) || !writableDirectory(root.string()) ||
      !writableDirectory((root / "versions").string())) {
    return none;
  }
  return {.kind = Installation::Kind::versioned, .root = root.string()};
}

base::Result<std::string> installArtifact(const base::Context& ctx, const Update& u, const std::string& artifactPath,
                                          const Installation& where) {
  if (!isVersion(u.version)) return fail(errorf("update: {} is not a version", base::quoted(u.version)));
  // The file sat on disk since the download: check it again right before anything of it is used.
  auto sha = fileSHA256(artifactPath);
  if (!sha) return fail(sha.error());
  if (*sha != u.artifact.sha256) return fail(Error("update: the downloaded build was changed on disk"));
  switch (where.kind) {
    case Installation::Kind::versioned:
      return installVersioned(ctx, u, artifactPath, where.root);
    case Installation::Kind::appImage:
      return installAppImage(u, artifactPath, where.appImage);
    case Installation::Kind::none:
      break;
  }
  // Kind none leaves the switch and ends here.
  return fail(Error("update: this installation cannot update itself"));
}

base::Result<WindowsPlan> planWindowsInstall(const std::string& root, const std::string& version,
                                             const std::vector<std::string>& entryNames) {
  if (!isVersion(version)) return fail(errorf("update: {} is not a version", base::quoted(version)));
  // The plan uses backslash paths under root.
  WindowsPlan plan{.versionDir = root + "\\versions\\" + version, .files = {}, .currentFile = root + "\\current.txt"};
  const std::string entryPoint = std::string(kEntryPoint) + ".exe";
  bool hasEntryPoint = false;
  for (const std::string& name : entryNames) {
    // One unsafe name refuses the whole plan, not just that entry.
    if (!isSafeEntryName(name, PathRules::windows)) return fail(errorf("update: refused zip entry {}", base::quoted(name)));
    std::string relative = name;
    std::ranges::replace(relative, '/', '\\');
    // name passed the check, so it is non-empty and back() is valid; directory entries add no
    // file.
    if (relative.back() == '\\') continue;  // a directory: made on the way to its files
    // The match is against the name as stored in the archive, so only a top-level
    // "<kEntryPoint>.exe" counts.
    hasEntryPoint = hasEntryPoint || name == entryPoint;
    // Each file pairs its archive name with its destination under versionDir.
    plan.files.emplace_back(name, plan.versionDir + "\\" + relative);
  }
  if (!hasEntryPoint) return fail(errorf("update: the archive has no program at {}", entryPoint));
  return plan;
}

}  // namespace update
