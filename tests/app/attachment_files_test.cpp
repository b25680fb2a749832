// Attachment files: hostile names through both cleaners, the types never opened, the temporary directory
// under attack (links, other owners, open modes, names planted ahead) and saving over an existing file.
#include "app/attachment_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "store/scratch.h"

namespace {

namespace fs = std::filesystem;

// One input name paired with the cleaned name it must become.
struct NameCase {
  std::string input;
  std::string expected;
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Walks the string rune by rune and rejects the first invalid rune. An empty string counts as
// valid.
bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const base::DecodedRune r = base::decodeRune(s.substr(i));
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

TEST(SafeAttachmentName, HostileNames) {
  const std::vector<NameCase> cases = {
      {" report:v1?.pdf ", "report_v1_.pdf"},
      {"", "attachment"},
      {"   ", "attachment"},
      {".", "attachment"},
      {"..", "attachment"},
      {"\\", "attachment"},
      {"dir/", "attachment"},
      {"folder\\file.pdf", "file.pdf"},
      {"..\\..\\x", "x"},
      {"../../etc/passwd", "passwd"},
      {"C:evil.txt", "evil.txt"},
      {"C:\\Windows\\system32\\x.dll", "x.dll"},
      {"\\\\server\\share\\a.doc", "a.doc"},
      {"CON", "_CON"},
      {"CON.txt", "_CON.txt"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM1 .txt", "_COM1 .txt"},
      {"lpt9", "_lpt9"},
      {"COM\u00b9.log", "_COM\u00b9.log"},
      {"conout$", "_conout$"},
      {"console.txt", "console.txt"},
      {"name. . ", "name"},
      {"report.pdf...   ", "report.pdf"},
      {"a\tb\r\n.txt", "a_b__.txt"},
      {"\x7f\xc2\x85x.txt", "__x.txt"},                  // DEL and the C1 "next line"
      {"invoice\u202efdp.exe", "invoice_fdp.exe"},        // right-to-left override
      {"a\u2066b\u2069\u200f.pdf", "a_b__.pdf"},          // isolates and marks
      {"\xff\xfe.pdf", "__.pdf"},                         // not UTF-8
      {"<>:\"|?*.txt", "_______.txt"},
      {"报告 2024.pdf", "报告 2024.pdf"},
  };
  // base::quoted puts the raw input in the failure message, so invisible characters show.
  for (const NameCase& c : cases) EXPECT_EQ(app::safeAttachmentName(c.input), c.expected) << base::quoted(c.input);
}

TEST(SanitizeFilename, SeparatorsStayInsideTheOneName) {
  // sanitizeFilename keeps the whole input as one name. Backslashes become "_" instead of cutting
  // the path, so "..\\..\\x" becomes ".._.._x".
  const std::vector<NameCase> cases = {
      {"..\\..\\x", ".._.._x"},
      {"x.pdf\u202e", "x.pdf_"},  // a trailing override hides no extension
      {"CONIN$.txt", "_CONIN$.txt"},
      {"a\xc2\x9b" "b", "a_b"},
      {"\xe6\x8a", "__"},  // a character cut short
  };
  for (const NameCase& c : cases) EXPECT_EQ(app::sanitizeFilename(c.input), c.expected) << base::quoted(c.input);
}

TEST(AttachmentNames, LongCJKNamesAreCutOnWholeCharactersKeepingTheExtension) {
  // Each "报" is 3 UTF-8 bytes, so 100 of them plus ".pdf" is 304 bytes. Under a 255 limit, at most
  // 83 whole characters fit before ".pdf" (253 bytes). More than 240 bytes means at least 79 were
  // kept.
  const std::string cjk = repeat("报", 100) + ".pdf";  // 304 bytes
  // Both cleaners take the byte limit as a second argument and must cut the same way.
  for (auto clean : {&app::safeAttachmentName, &app::sanitizeFilename}) {
    const std::string cut = clean(cjk, 255);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_GT(cut.size(), 240u);
    EXPECT_TRUE(cut.ends_with("报.pdf")) << cut;
    EXPECT_TRUE(validUTF8(cut));
  }
  // A name whose "extension" is long text: cut as a whole, still valid.
  const std::string dotted = "a." + repeat("字", 120);
  const std::string cut = app::safeAttachmentName(dotted);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_TRUE(validUTF8(cut));
  // The cut never leaves a trailing dot or space for Windows to drop.
  const std::string spaced = repeat("a", 250) + " . .x.pdf";
  EXPECT_EQ(app::safeAttachmentName(spaced, 254), repeat("a", 250) + ".pdf");
}

TEST(RunsAsProgram, JudgedByTheRealExtensionOfTheCleanedName) {
  const std::vector<std::string> programs = {
      "invoice.pdf.exe", "a.PDF .exe",       "setup.exe.",    "setup.exe  . ", "photo\u202egpj.scr",
      "x.desktop",       "shortcut.lnk",     "install.msi",   "run.sh",        "app.jar",
      "mail.js",         "C:\\tmp\\evil.COM", "a.bat",        "a.cmd",         "a.ps1",
      "a.vbs",           "a.hta",            "tool.AppImage", "link.url",      "a.reg",
      "disk.iso",        "macro.docm",       "a.wsf",         "a.cpl",         "a.scr",
  };
  for (const std::string& raw : programs) {
    EXPECT_TRUE(app::runsAsProgram(app::safeAttachmentName(raw))) << base::quoted(raw);
  }
  const std::vector<std::string> documents = {
      "report.pdf", "photo.jpg", "a.exe.pdf", "notes.txt", "archive.tar.gz",
      "README",     "data.json", "exe",       ".bashrc",   "page.html",
  };
  // Only the last extension counts, so "a.exe.pdf" is a document. "exe" and ".bashrc" have no
  // extension that runs.
  for (const std::string& raw : documents) {
    EXPECT_FALSE(app::runsAsProgram(app::safeAttachmentName(raw))) << base::quoted(raw);
  }
  // The extension is the last one, lowercased, with the space before the dot gone. A name with no
  // dot gives an empty string.
  EXPECT_EQ(app::fileExtension("a.PDF .EXE"), "exe");
  EXPECT_EQ(app::fileExtension("README"), "");
}

// --- files on disk ------------------------------------------------------------------------------------------

std::string readAll(const fs::path& path) {
  // Reads the file's bytes in binary mode. A missing file gives an empty string, not a failure.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line runs.
void writeAll(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  // lstat reports the link itself, not its target. Masking with 07777 keeps only the permission,
  // setuid, setgid and sticky bits.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class AttachmentTempTest : public ::testing::Test {
 protected:
  app::AttachmentTempPlaces places() const {
    // The fixture passes its scratch directory as the base, "private" as the fallback, and a clock
    // that always returns stamp_.
    return {dir_.path().string(), (dir_.path() / "private").string(), [this] { return stamp_; }};
  }
  fs::path preferred() const { return dir_.path() / "ostra-mail-attachments"; }
  fs::path fallback() const { return dir_.path() / "private"; }

  storetest::ScratchDir dir_;
  // The clock reading the writer puts in front of each temporary file name.
  std::int64_t stamp_ = 1'700'000'000'000'000'000;
};

TEST_F(AttachmentTempTest, WritesAPrivateFileInAPrivateDirectoryAndANewOneEachTime) {
  // "a/../report:v1.pdf" is cleaned to "report_v1.pdf" and prefixed with the clock reading and a
  // dash. The file gets mode 0600 and its directory 0700.
  auto first = app::writeAttachmentTemp(places(), "a/../report:v1.pdf", "PDF-1");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first), preferred() / "1700000000000000000-report_v1.pdf");
  EXPECT_EQ(readAll(*first), "PDF-1");
  EXPECT_EQ(modeOf(*first), 0600u);
  EXPECT_EQ(modeOf(preferred()), 0700u);
  // Same clock reading: the next name is taken, and the first file is left as it was.
  auto second = app::writeAttachmentTemp(places(), "report:v1.pdf", "PDF-2");
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(readAll(*first), "PDF-1");
  EXPECT_EQ(readAll(*second), "PDF-2");
  // The preferred directory was usable, so the fallback must not be created at all.
  EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(AttachmentTempTest, ALongNameStaysWithinTheFileSystemsLimit) {
  // 304 bytes of name plus the numeric prefix must still fit in 255 bytes with ".pdf" kept.
  auto path = app::writeAttachmentTemp(places(), repeat("报", 100) + ".pdf", "x");
  ASSERT_TRUE(path) << path.error();
  const std::string name = fs::path(*path).filename().string();
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".pdf"));
}

TEST_F(AttachmentTempTest, ADirectoryThatIsNotOursIsPassedOverForAPrivateOne) {
  struct Attack {
    const char* name;
    std::function<void(const fs::path& preferred, const fs::path& elsewhere)> plant;
  };
  const std::vector<Attack> attacks = {
      {"a link to a directory of ours",
       [](const fs::path& p, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, p); }},
      {"open to everyone",
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::all);
       }},
      {"readable by the group",
       [](const fs::path& p, const fs::path&) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       }},
      {"a file", [](const fs::path& p, const fs::path&) { writeAll(p, "not a directory"); }},
  };
  // Each planting gets a fresh scratch directory. The places passed here have an empty clock.
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    storetest::ScratchDir scratch;
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    const fs::path planted = scratch.path() / "ostra-mail-attachments";
    attack.plant(planted, elsewhere);
    const app::AttachmentTempPlaces at{scratch.path().string(), (scratch.path() / "private").string(), {}};
    auto path = app::writeAttachmentTemp(at, "a.txt", "secret");
    ASSERT_TRUE(path) << path.error();
    // In every case the file lands in the 0700 "private" directory. "elsewhere" must stay empty,
    // so nothing was written through a link.
    EXPECT_EQ(fs::path(*path).parent_path(), scratch.path() / "private");
    EXPECT_EQ(modeOf(scratch.path() / "private"), 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // A planted directory that is really a directory, not a link, must stay empty. A planted file
    // or link is not checked further.
    if (fs::is_directory(fs::symlink_status(planted))) {
      EXPECT_TRUE(fs::is_empty(planted));
    }
  }
}

TEST_F(AttachmentTempTest, ADirectoryOwnedBySomeoneElseIsPassedOver) {
  // Handing a directory to another user requires root, so without root the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  fs::create_directory(preferred());
  // The directory is private in mode and differs from a clean one only in its owner.
  fs::permissions(preferred(), fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(::chown(preferred().c_str(), 65534, 65534), 0);
  auto path = app::writeAttachmentTemp(places(), "a.txt", "secret");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).parent_path(), fallback());
  EXPECT_TRUE(fs::is_empty(preferred()));
}

TEST_F(AttachmentTempTest, AFallbackThatIsNotOursFailsRatherThanWriting) {
  // The preferred directory is open to everyone, so it is passed over. The fallback is a link to
  // another directory, so writing must fail with nothing placed in either.
  fs::create_directory(preferred());
  fs::permissions(preferred(), fs::perms::all);
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, fallback());
  EXPECT_FALSE(app::writeAttachmentTemp(places(), "a.txt", "secret"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(preferred()));
}

TEST_F(AttachmentTempTest, NamesPlantedAheadAreNeverWrittenThrough) {
  fs::create_directory(preferred());
  fs::permissions(preferred(), fs::perms::owner_all, fs::perm_options::replace);
  const fs::path victim = dir_.path() / "victim";
  writeAll(victim, "keep me");
  // The names for stamps ending 0 and 1 are taken by a link to the victim and by a planted file.
  // The writer must move on to stamp 2 and leave both untouched.
  fs::create_symlink(victim, preferred() / "1700000000000000000-a.txt");
  writeAll(preferred() / "1700000000000000001-a.txt", "planted");
  auto path = app::writeAttachmentTemp(places(), "a.txt", "new");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).filename(), "1700000000000000002-a.txt");
  EXPECT_EQ(readAll(victim), "keep me");
  EXPECT_EQ(readAll(preferred() / "1700000000000000001-a.txt"), "planted");
  EXPECT_EQ(readAll(*path), "new");
}

// --- saving -------------------------------------------------------------------------------------------------

class SaveFileTest : public ::testing::Test {
 protected:
  // Only the target, nothing half-written beside it.
  void expectOnly(const fs::path& target) {
    // Lists the scratch directory and expects only the target's name. A temporary file left beside
    // it fails the test.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{target.filename().string()});
  }
  storetest::ScratchDir dir_;
};

TEST_F(SaveFileTest, ReplacesAFileAndALinkWithoutWritingThroughIt) {
  const fs::path target = dir_.path() / "saved.pdf";
  writeAll(target, "old");
  // Replacing an existing file leaves only the new bytes, with mode 0600.
  ASSERT_FALSE(app::writeFileReplacing(target.string(), "new bytes"));
  EXPECT_EQ(readAll(target), "new bytes");
  EXPECT_EQ(modeOf(target), 0600u);
  expectOnly(target);

  storetest::ScratchDir outside;
  const fs::path victim = outside.path() / "victim";
  writeAll(victim, "keep me");
  fs::remove(target);
  // The target becomes a link to a file outside. Saving must replace the link with a regular file
  // and leave the victim's content alone.
  fs::create_symlink(victim, target);
  ASSERT_FALSE(app::writeFileReplacing(target.string(), "saved"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(readAll(target), "saved");
  EXPECT_EQ(readAll(victim), "keep me");
}

TEST_F(SaveFileTest, AFailedWriteKeepsTheOldFile) {
  const fs::path target = dir_.path() / "saved.pdf";
  writeAll(target, "the old file");
  // A file-size limit makes the write fail half-way, as a full disk would.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead of
  // ending the process. The old handler is put back afterwards.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 100000 bytes is well over the 4096-byte limit. The limit is restored right after, before any
  // check writes output.
  const base::Error err = app::writeFileReplacing(target.string(), std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(err);
  EXPECT_EQ(readAll(target), "the old file");
  expectOnly(target);
}

TEST_F(SaveFileTest, ADirectoryAtThePathStaysAndFails) {
  const fs::path target = dir_.path() / "folder";
  fs::create_directory(target);
  writeAll(target / "inside", "x");
  // A directory at the target path makes the save return an error. The directory and its contents
  // stay as they were.
  EXPECT_TRUE(app::writeFileReplacing(target.string(), "bytes"));
  EXPECT_EQ(readAll(target / "inside"), "x");
  expectOnly(target);
}

}  // namespace
