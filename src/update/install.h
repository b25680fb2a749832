// Installing a verified artifact so that the switch to it is one atomic step and the previous version
// stays for rollback.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "update/manifest.h"

namespace update {

// The running program's entry point inside an installed version.
inline constexpr std::string_view kEntryPoint = "bin/ostra-mail";

// Where the running build lives, and so how it replaces itself.
struct Installation {
  enum class Kind {
    none,       // cannot update itself: a distribution package, a read-only location, a build tree
    versioned,  // root/versions/<version>/ with root/current a link to the one in use
    appImage,   // one file replaced by a rename
  };
  Kind kind = Kind::none;
  std::string root;      // versioned: the directory holding "versions" and "current"
  std::string appImage;  // appImage: the file's path
};

// How the build at executable is installed: inside root/versions/<v>/bin/ with root/current and root
// writable → versioned; an AppImage (appImagePath non-empty, as its runtime announces) in a writable
// directory → appImage; anything else → none.
[[nodiscard]] Installation detectInstallation(const std::string& executable, const std::string& appImagePath);

// Installs the artifact (checked again against its SHA-256 first) and returns the new entry point.
// On failure the installation is left as it was, byte for byte, and nothing it unpacked stays.
[[nodiscard]] base::Result<std::string> installArtifact(const base::Context& ctx, const Update& u,
                                                        const std::string& artifactPath,
                                                        const Installation& where);

// The Windows install, planned here and carried out by the Windows shell: per-user versioned folders
// beside a small launcher that starts the version named in "current.txt".
struct WindowsPlan {
  std::string versionDir;                                   // <root>\versions\<version>
  std::vector<std::pair<std::string, std::string>> files;  // zip entry name → target path
  std::string currentFile;                                  // <root>\current.txt, replaced by a rename
};
// Maps the zip's entry names under root; fails on the first entry that could leave the version's
// folder (".." parts, absolute paths, drive letters, alternate streams) or when kEntryPoint's ".exe"
// is missing.
[[nodiscard]] base::Result<WindowsPlan> planWindowsInstall(const std::string& root, const std::string& version,
                                                           const std::vector<std::string>& entryNames);

}  // namespace update
