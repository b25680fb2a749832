// New files: exclusive creation, owner-only mode, complete contents, and no writing through planted names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory made by mkdtemp, which is removed afterwards.
class NewFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern then holds the path of the directory it
    // created.
    char pattern[] = "/tmp/ostra-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

// Reads the int payload an error carries, with 0 when there is none, so tests can check the system
// error code.
int errnoOf(const base::Error& e) {
  const int* code = e.payload<int>();
  return code != nullptr ? *code : 0;
}

TEST_F(NewFiles, WritesWholeDataOwnerOnly) {
  // Bigger than a pipe or page so a short write would show.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // i * 31, cut down to a char, varies the bytes and includes zeros, so lost or misplaced chunks
  // change the contents.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  const fs::path path = dir_ / "a.bin";
  ASSERT_FALSE(base::writeNewFile(path.string(), data));
  EXPECT_EQ(contents(path), data);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are checked: read and write for the owner, nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The At form takes a name relative to an open directory descriptor.
  const int dirfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  EXPECT_FALSE(base::writeNewFileAt(dirfd, "b.bin", "成功"));
  ::close(dirfd);
  EXPECT_EQ(contents(dir_ / "b.bin"), "成功");
}

TEST_F(NewFiles, RefusesAnyNameAlreadyThere) {
  const fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path existing = dir_ / "existing";
  { std::ofstream(existing) << "old"; }
  const fs::path link = dir_ / "link";
  fs::create_symlink(victim, link);
  const fs::path dangling = dir_ / "dangling";
  fs::create_symlink(dir_ / "nowhere", dangling);

  const int dirfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  // The planted names are a regular file, a link to an existing file and a link to a missing
  // target; both forms must refuse each with EEXIST, even where following the link would have
  // created a new file.
  for (const fs::path& planted : {existing, link, dangling}) {
    SCOPED_TRACE(planted.string());
    const base::Error byPath = base::writeNewFile(planted.string(), "new");
    ASSERT_TRUE(byPath);
    EXPECT_EQ(errnoOf(byPath), EEXIST);
    const base::Error byDir = base::writeNewFileAt(dirfd, planted.filename().string(), "new");
    ASSERT_TRUE(byDir);
    EXPECT_EQ(errnoOf(byDir), EEXIST);
  }
  ::close(dirfd);
  EXPECT_EQ(contents(victim), "keep");
  EXPECT_EQ(contents(existing), "old");
  // The dangling link's target must not have been created through the link.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(NewFiles, FailedWriteLeavesNothing) {
  // A file-size limit cuts the write short (it works as root too); SIGXFSZ would end the test instead.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of the signal ending the
  // process.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string data(64 * 1024, 'x');
  const base::Error err = base::writeNewFile((dir_ / "cut").string(), data);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(err);
  // A write that failed must not leave a partial file behind.
  EXPECT_FALSE(fs::exists(dir_ / "cut"));
}

}  // namespace
