// Tests for unpacking and installing: entries that try to leave their folder, an install that fails
// part-way leaves the installation as it was, and a good one switches in one step.
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/context.h"
#include "update/archive.h"
#include "update/download.h"
#include "update_fixtures.h"

namespace {

namespace fs = std::filesystem;
using update_test::TarEntry;

// As in the download tests: mkdtemp creates a fresh owner-only directory, and the destructor
// removes it without throwing.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostra-update-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read as raw bytes, so contents compare exactly, newlines included.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every path under root with its content, link target or "<dir>", for byte-for-byte comparisons.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // std::map keeps its keys sorted, so two snapshots compare equal whatever order the iterator
  // visits entries in.
  std::map<std::string, std::string> tree;
  // recursive_directory_iterator does not descend through directory links by default. current is
  // therefore recorded once, as its target text, and its contents are not listed a second time.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) tree[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) tree[rel] = "<dir>";
    else tree[rel] = readFile(e.path());
  }
  return tree;
}

// A versioned installation of 1.0.0 under dir/app.
std::string makeInstallation(const std::string& dir) {
  const std::string root = dir + "/app";
  fs::create_directories(root + "/versions/1.0.0/bin");
  writeFile(root + "/versions/1.0.0/bin/ostra-mail", "#!/bin/sh\necho 1.0.0\n");
  // The program must be executable, like one in a real installation.
  fs::permissions(root + "/versions/1.0.0/bin/ostra-mail", fs::perms(0755));
  // current is a relative link. The switch test later reads it back and expects the same relative
  // form.
  fs::create_directory_symlink("versions/1.0.0", root + "/current");
  return root;
}

update::Update updateFor(const std::string& artifact, const std::string& version = "1.1.0") {
  // The hash and size describe the file as it is at this moment, so any later change to the file
  // no longer matches the update.
  auto sha = update::fileSHA256(artifact);
  EXPECT_TRUE(sha.has_value());
  return {.product = "ostra-mail", .channel = "stable", .version = version,
          .artifact = {.url = "https://updates.test/a", .size = fs::file_size(artifact), .sha256 = sha.value_or(""), .format = "tar.gz"}};
}

TEST(UpdateArchive, EntryNamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool posix;
    bool windows;
  };
  // The two columns differ only where a backslash, drive letter or colon appears. POSIX rules
  // treat these as ordinary name characters. Windows rules treat them as separators, drives or
  // stream names and refuse them, except where a backslash only splits a name that stays inside,
  // as in bin\ostra-mail.exe. Both rule sets refuse parents, absolute paths, a leading "./", empty
  // parts, empty names and newlines.
  const std::vector<Case> cases = {
      {"bin/ostra-mail", true, true},
      {"share/docs/", true, true},
      {"../evil", false, false},
      {"bin/../../evil", false, false},
      {"/etc/passwd", false, false},
      {"./bin/x", false, false},
      {"a//b", false, false},
      {"", false, false},
      {"a\nb", false, false},
      {"..\\evil.exe", true, false},
      {"\\Windows\\evil.exe", true, false},
      {"C:evil.exe", true, false},
      {"C:\\Windows\\evil.exe", true, false},
      {"bin\\ostra-mail.exe", true, true},
      {"file.txt:hidden", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::isSafeEntryName(c.name, update::PathRules::posix), c.posix) << c.name;
    EXPECT_EQ(update::isSafeEntryName(c.name, update::PathRules::windows), c.windows) << c.name;
  }
}

TEST(UpdateInstall, AGoodBuildIsSwitchedToAndThePreviousOneKept) {
  TempDir dir;
  const std::string root = makeInstallation(dir.path);
  const std::string artifact = dir.path + "/new.tar.gz";
  update_test::writeGzip(artifact, update_test::tarBytes(update_test::buildEntries("1.1.0")));

  // The running program's own path inside versions/1.0.0/bin is enough to find the root; the
  // second argument stays empty.
  const update::Installation where = update::detectInstallation(root + "/versions/1.0.0/bin/ostra-mail", "");
  ASSERT_EQ(where.kind, update::Installation::Kind::versioned);
  auto entry = update::installArtifact(base::Context::background(), updateFor(artifact), artifact, where);
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // The returned entry goes through current, so it stays valid across later switches.
  EXPECT_EQ(*entry, root + "/current/bin/ostra-mail");
  // current now names the new version, in the same relative form as before.
  EXPECT_EQ(fs::read_symlink(root + "/current"), "versions/1.1.0");
  EXPECT_EQ(readFile(*entry), "#!/bin/sh\necho 1.1.0\n");
  EXPECT_EQ(fs::status(*entry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The old version is left untouched beside the new one.
  EXPECT_EQ(readFile(root + "/versions/1.0.0/bin/ostra-mail"), "#!/bin/sh\necho 1.0.0\n");
  // Nothing of the work is left beside the versions.
  for (const auto& e : fs::directory_iterator(root + "/versions")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST(UpdateInstall, ABadArchiveLeavesTheInstallationByteForByte) {
  auto entries = update_test::buildEntries("1.1.0");
  // Each case copies the good entries and adds one more, so it differs from a valid archive by a
  // single entry.
  const auto plus = [&](TarEntry extra) {
    auto all = entries;
    all.push_back(std::move(extra));
    return update_test::tarBytes(all);
  };
  std::string badChecksum = update_test::tarBytes(entries);
  // This flips one bit at offset 10, inside the first 512-byte header, which the header checksum
  // covers.
  badChecksum[10] ^= 0x20;
  struct Case {
    const char* name;
    std::string tar;
  };
  // "cut inside a file" stops 10 bytes into the third 512-byte block. "program not executable"
  // differs from a good program only by its mode 0644.
  const std::vector<Case> cases = {
      {"parent escape", plus({.name = "../../outside.txt", .data = "x"})},
      {"absolute path", plus({.name = "/tmp/ostra-outside.txt", .data = "x"})},
      {"symbolic link", plus({.name = "bin/link", .type = '2', .linkTarget = "/etc/passwd"})},
      {"hard link", plus({.name = "bin/hard", .type = '1', .linkTarget = "bin/ostra-mail"})},
      {"pax header", plus({.name = "pax", .data = "30 path=../../outside.txt\n", .type = 'x'})},
      {"duplicate file", plus({.name = "bin/ostra-mail", .data = "#!/bin/sh\nevil\n", .mode = 0755})},
      {"device", plus({.name = "dev", .type = '3'})},
      {"damaged header", badChecksum},
      {"no end marker", update_test::tarBytes(entries, false)},
      {"cut inside a file", update_test::tarBytes(entries).substr(0, 1024 + 10)},
      {"no program", update_test::tarBytes({{.name = "share/readme.txt", .data = "x"}})},
      {"program not executable", update_test::tarBytes({{.name = "bin/ostra-mail", .data = "x", .mode = 0644}})},
      {"not a tar at all", std::string(4096, 'z')},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh directory and installation, so one case's damage cannot mask
    // another's.
    TempDir dir;
    const std::string root = makeInstallation(dir.path);
    const auto before = snapshot(root);
    const std::string artifact = dir.path + "/new.tar.gz";
    update_test::writeGzip(artifact, c.tar);
    // where is built by hand instead of detected, so these cases do not depend on
    // detectInstallation.
    const update::Installation where{.kind = update::Installation::Kind::versioned, .root = root};
    auto entry = update::installArtifact(base::Context::background(), updateFor(artifact), artifact, where);
    EXPECT_FALSE(entry.has_value()) << c.name;
    // Byte for byte means the same paths, contents and link targets, with current still pointing
    // at versions/1.0.0.
    EXPECT_EQ(snapshot(root), before) << c.name;
    // Files that escaping names would have created must not exist anywhere.
    EXPECT_FALSE(fs::exists(dir.path + "/outside.txt")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/ostra-outside.txt")) << c.name;
  }
}

TEST(UpdateInstall, AnArtifactChangedAfterItsDownloadIsNotUsed) {
  TempDir dir;
  const std::string root = makeInstallation(dir.path);
  const auto before = snapshot(root);
  const std::string artifact = dir.path + "/new.tar.gz";
  update_test::writeGzip(artifact, update_test::tarBytes(update_test::buildEntries("1.1.0")));
  const update::Update u = updateFor(artifact);
  // The update announces the 1.1.0 archive's hash and size, and then the file is replaced.
  // installArtifact must check the file again instead of trusting the earlier download.
  update_test::writeGzip(artifact, update_test::tarBytes(update_test::buildEntries("6.6.6")));
  const update::Installation where{.kind = update::Installation::Kind::versioned, .root = root};
  EXPECT_FALSE(update::installArtifact(base::Context::background(), u, artifact, where).has_value());
  EXPECT_EQ(snapshot(root), before);
}

TEST(UpdateInstall, OnlyAWritableVersionedLayoutOrAnAppImageCanUpdateItself) {
  TempDir dir;
  const std::string root = makeInstallation(dir.path);
  using Kind = update::Installation::Kind;
  // Only the first argument, the program's path, can reveal a versioned layout: that layout is
  // found only when the path is absolute and sits in versions/<v>/bin under a root that has
  // current.
  EXPECT_EQ(update::detectInstallation(root + "/versions/1.0.0/bin/ostra-mail", "").kind, Kind::versioned);
  EXPECT_EQ(update::detectInstallation("/usr/bin/ostra-mail", "").kind, Kind::none);
  EXPECT_EQ(update::detectInstallation(dir.path + "/build/src/ui/ostra-mail", "").kind, Kind::none);
  EXPECT_EQ(update::detectInstallation("versions/1.0.0/bin/ostra-mail", "").kind, Kind::none);
  // A program path ending in .AppImage is not enough; only an absolute path passed as the second
  // argument counts.
  EXPECT_EQ(update::detectInstallation(dir.path + "/Ostra.AppImage", "").kind, Kind::none);
  EXPECT_EQ(update::detectInstallation("", dir.path + "/Ostra.AppImage").kind, Kind::appImage);
  EXPECT_EQ(update::detectInstallation("", "Ostra.AppImage").kind, Kind::none);
  // With the current link gone, the same layout no longer counts as versioned.
  fs::remove(root + "/current");
  EXPECT_EQ(update::detectInstallation(root + "/versions/1.0.0/bin/ostra-mail", "").kind, Kind::none);
}

TEST(UpdateInstall, AnAppImageIsReplacedByRenameKeepingThePreviousOne) {
  TempDir dir;
  const std::string image = dir.path + "/Ostra.AppImage";
  writeFile(image, "old build");
  const std::string artifact = dir.path + "/download";
  writeFile(artifact, "new build");
  update::Update u = updateFor(artifact);
  // The installation is an AppImage, so the artifact must say so; the same artifact marked tar.gz
  // is refused below.
  u.artifact.format = "appimage";
  auto entry = update::installArtifact(base::Context::background(), u, artifact,
                                       update::detectInstallation("", image));
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(readFile(image), "new build");
  // The old image survives under the same name with .previous appended.
  EXPECT_EQ(readFile(image + ".previous"), "old build");
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  u.artifact.format = "tar.gz";
  EXPECT_FALSE(update::installArtifact(base::Context::background(), u, artifact,
                                       update::detectInstallation("", image)).has_value());
}

TEST(UpdateInstall, TheWindowsPlanKeepsEveryFileInsideItsVersionFolder) {
  // The directory entry "bin/" yields no file, so three names give two files.
  auto plan = update::planWindowsInstall("C:\\Users\\u\\AppData\\Local\\Ostra Mail", "1.1.0",
                                         {"bin/", "bin/ostra-mail.exe", "share/readme.txt"});
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Forward slashes become backslashes, and everything lands under root\versions\<version>.
  EXPECT_EQ(plan->versionDir, "C:\\Users\\u\\AppData\\Local\\Ostra Mail\\versions\\1.1.0");
  ASSERT_EQ(plan->files.size(), 2u);
  // Each file is a pair whose second member is the destination path.
  EXPECT_EQ(plan->files[0].second, plan->versionDir + "\\bin\\ostra-mail.exe");
  EXPECT_EQ(plan->currentFile, "C:\\Users\\u\\AppData\\Local\\Ostra Mail\\current.txt");
  // One bad name among good ones refuses the whole plan.
  for (const char* evil : {"..\\..\\Start Menu\\evil.exe", "C:\\evil.exe", "D:evil.exe", "/evil.exe", "bin/x.exe:stream"}) {
    EXPECT_FALSE(update::planWindowsInstall("C:\\root", "1.1.0", {"bin/ostra-mail.exe", evil}).has_value()) << evil;
  }
  // A plan without the program is refused, as is a version that is itself a path.
  EXPECT_FALSE(update::planWindowsInstall("C:\\root", "1.1.0", {"share/readme.txt"}).has_value());
  EXPECT_FALSE(update::planWindowsInstall("C:\\root", "..\\1", {"bin/ostra-mail.exe"}).has_value());
}

}  // namespace
