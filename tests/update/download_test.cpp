// Tests for the artifact download: exact size and hash or no file, a private directory, progress.
#include "update/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory: mkdtemp fills in the XXXXXX of the writable buffer in place
// and creates the directory with access for the owner only.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostra-download-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of a destructor.
    fs::remove_all(path, ec);
  }
  std::string path;
};

// The body is 100003 bytes, enough for many chunks: at 4096 bytes that is 24 full slices and one
// of 1699, and at one byte it is 100003 calls to the sink.
const std::string kBody = std::string(100000, 'b') + "end";
// SHA-256 of kBody, computed by the same code path the installer uses on files.
std::string bodyHash(const std::string& dir) {
  const std::string p = dir + "/body";
  std::ofstream(p, std::ios::binary) << kBody;
  auto sha = update::fileSHA256(p);
  fs::remove(p);
  // If hashing fails, value_or gives an empty hash, so every case that expects a file then fails
  // instead of passing by chance.
  return sha.value_or("");
}

// Only the size and the hash vary between tests. The version and format give the final name that
// the tests look for, updates/1.1.0/ostra-mail-1.1.0.tar.gz.
update::Update updateOf(std::uint64_t size, std::string sha) {
  return {.product = "ostra-mail", .channel = "stable", .version = "1.1.0",
          .artifact = {.url = "https://updates.test/a", .size = size, .sha256 = std::move(sha), .format = "tar.gz"}};
}

// Serves bytes in chunks of `chunk`, stopping when the sink says so.
update::Fetch serving(std::string bytes, std::size_t chunk, base::Error endWith = {}) {
  return [bytes = std::move(bytes), chunk, endWith](const base::Context&, const std::string&, std::uint64_t,
                                                    const update::Sink& sink) -> base::Error {
    // substr clips the last slice to what is left. An error from the sink ends the loop at once
    // and is passed back to the downloader unchanged.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      if (base::Error e = sink(std::string_view(bytes).substr(at, chunk))) return e;
    }
    // endWith is returned only after every byte has been handed over, so a transfer can deliver
    // exactly the announced bytes and still fail.
    return endWith;
  };
}

TEST(UpdateDownload, OnlyTheAnnouncedBytesSurviveAsAPrivateFile) {
  TempDir dir;
  const std::string sha = bodyHash(dir.path);
  struct Case {
    const char* name;
    update::Fetch fetch;
    update::Update u;
    bool ok;
    bool forged = false;  // not the announced build, as opposed to a transfer that failed
  };
  std::string tampered = kBody;
  // The length is the same and one byte differs, so only the hash can tell this body apart.
  tampered[500] = 'X';
  const std::vector<Case> cases = {
      {"exact", serving(kBody, 4096), updateOf(kBody.size(), sha), true},
      {"one byte at a time at the end", serving(kBody, 1), updateOf(kBody.size(), sha), true},
      {"tampered", serving(tampered, 4096), updateOf(kBody.size(), sha), false, true},
      {"short", serving(kBody.substr(0, 5000), 4096), updateOf(kBody.size(), sha), false},
      {"one byte too many", serving(kBody + "!", 4096), updateOf(kBody.size(), sha), false, true},
      {"transfer error after all bytes", serving(kBody, 4096, base::Error("net: reset")), updateOf(kBody.size(), sha), false},
  };
  for (const Case& c : cases) {
    // &c - cases.data() is the case's index, 0 to 5. Each case therefore writes into its own
    // updates directory and sees nothing left by the one before.
    const std::string updates = dir.path + "/updates-" + std::to_string(&c - cases.data());
    auto path = update::downloadArtifact(base::Context::background(), c.u, updates, c.fetch, {});
    EXPECT_EQ(path.has_value(), c.ok) << c.name;
    if (!path) {
      // Only a wrong hash or extra bytes count as ErrNotVerified. A short body or a transfer error
      // fails with some other error.
      EXPECT_EQ(base::is(path.error(), update::ErrNotVerified()), c.forged) << c.name;
    }
    const std::string expected = updates + "/1.1.0/ostra-mail-1.1.0.tar.gz";
    EXPECT_EQ(fs::exists(expected), c.ok) << c.name << ": a failed download leaves no file";
    struct stat st {};
    // The version directory must exist with mode 0700 after every case, failed ones included; only
    // the file itself is gone.
    ASSERT_EQ(::stat((updates + "/1.1.0").c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    if (c.ok) {
      ASSERT_EQ(::stat(expected.c_str(), &st), 0);
      // A finished file is readable and writable by its owner alone and holds exactly the
      // announced number of bytes.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(fs::file_size(expected), kBody.size());
    }
  }
}

TEST(UpdateDownload, ProgressReportsEachWholePercentOnceAndNeverPastAHundred) {
  TempDir dir;
  std::vector<int> percents;
  auto path = update::downloadArtifact(
      base::Context::background(), updateOf(kBody.size(), bodyHash(dir.path)), dir.path + "/updates",
      serving(kBody, 97), [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_LE(done, total);
        percents.push_back(static_cast<int>(done * 100 / total));
      });
  ASSERT_TRUE(path.has_value()) << path.error().message();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Strictly increasing values mean no whole percent is reported twice, though percents may be
  // skipped; the last value must be exactly 100.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]);
}

TEST(UpdateDownload, AnEndedContextStopsTheTransferAndRemovesThePart) {
  TempDir dir;
  // The same cancellable context is handed to downloadArtifact, so cancelling it here ends the
  // transfer that is running.
  const base::Context cancel = base::Context::background().withCancel();
  std::size_t served = 0;
  const update::Fetch fetch = [&](const base::Context& ctx, const std::string&, std::uint64_t,
                                  const update::Sink& sink) -> base::Error {
    for (int i = 0; i < 100; ++i) {
      // The context is checked before every chunk. After the cancel at i == 10 the next check
      // returns its error, with 11000 bytes served.
      if (base::Error e = ctx.err()) return e;
      if (base::Error e = sink(std::string(1000, 'b'))) return e;
      served += 1000;
      if (i == 10) cancel.cancel();
    }
    return {};
  };
  auto path = update::downloadArtifact(cancel, updateOf(kBody.size(), bodyHash(dir.path)), dir.path + "/u", fetch, {});
  EXPECT_FALSE(path.has_value());
  // Fewer bytes than announced were sent, so the stop came from the cancel and not from the end of
  // the body.
  EXPECT_LT(served, kBody.size());
  EXPECT_FALSE(fs::exists(dir.path + "/u/1.1.0/ostra-mail-1.1.0.tar.gz"));
}

TEST(UpdateDownload, PlantedLinksAndForeignDirectoriesAreNotFollowed) {
  TempDir dir;
  const std::string sha = bodyHash(dir.path);
  // A link where the version directory goes.
  fs::create_directories(dir.path + "/a/updates");
  fs::create_directories(dir.path + "/elsewhere");
  // The version directory is a link to a directory outside updates; a download that followed it
  // would write there.
  fs::create_directory_symlink(dir.path + "/elsewhere", dir.path + "/a/updates/1.1.0");
  EXPECT_FALSE(update::downloadArtifact(base::Context::background(), updateOf(kBody.size(), sha), dir.path + "/a/updates",
                                        serving(kBody, 4096), {}).has_value());
  // Nothing reached the link's target.
  EXPECT_TRUE(fs::is_empty(dir.path + "/elsewhere"));
  // A link where the file goes is replaced, not written through.
  fs::create_directories(dir.path + "/b/updates/1.1.0");
  const std::string victim = dir.path + "/victim";
  std::ofstream(victim) << "keep me";
  // The final name already exists as a link to a file outside. Success here means the link itself
  // was replaced.
  fs::create_symlink(victim, dir.path + "/b/updates/1.1.0/ostra-mail-1.1.0.tar.gz");
  auto path = update::downloadArtifact(base::Context::background(), updateOf(kBody.size(), sha), dir.path + "/b/updates",
                                       serving(kBody, 4096), {});
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_FALSE(fs::is_symlink(*path));
  std::ifstream in(victim);
  // The target keeps its contents, so nothing was written through the link.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  // A version that is a path is refused before anything is made.
  update::Update evil = updateOf(kBody.size(), sha);
  evil.version = "../../x";
  EXPECT_FALSE(update::downloadArtifact(base::Context::background(), evil, dir.path + "/c", serving(kBody, 4096), {}).has_value());
  // The refusal comes before even the base directory is created.
  EXPECT_FALSE(fs::exists(dir.path + "/c"));
}

}  // namespace
