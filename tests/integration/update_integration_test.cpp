// The updater against the local HTTPS server: a signed manifest and a build served by it, and each way
// a check or a download can go wrong, with the installation unchanged after every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "integration/send_env.h"
#include "update/updater.h"
#include "update/update_fixtures.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using update_test::KeyPair;

// Same default as testenv::settings, so served_ lands in the directory tree the HTTPS server
// serves.
std::string testenvDir() {
  const char* dir = std::getenv("OSTRA_TESTENV_DIR");
  return dir ? dir : "/tmp/ostra-testenv-" + std::to_string(getuid());
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Maps each path relative to root to its link target, "<dir>" or its bytes, so two equal snapshots
// mean no file, link or directory changed.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) tree[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) tree[rel] = "<dir>";
    else tree[rel] = readFile(e.path());
  }
  return tree;
}

// A served folder (under the server's update directory), an installation of 1.0.0 and a user data
// directory, all removed afterwards.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep concurrent runs and different tests apart in the shared
    // served directory.
    name_ = "u" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    served_ = fs::path(testenvDir()) / "updates" / name_;
    fs::create_directories(served_);
    std::string tmpl = (fs::temp_directory_path() / "ostra-update-it-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates that directory.
    local_ = ::mkdtemp(tmpl.data());
    root_ = local_ / "app";
    // The installation: versions/1.0.0 holding an executable script, with a relative current link
    // pointing at it.
    fs::create_directories(root_ / "versions/1.0.0/bin");
    writeFile(root_ / "versions/1.0.0/bin/ostra-mail", "#!/bin/sh\necho 1.0.0\n");
    fs::permissions(root_ / "versions/1.0.0/bin/ostra-mail", fs::perms(0755));
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");
    // build_ is the uncompressed tar and artifact_ the gzip bytes exactly as served, whose size
    // and hash go into manifests.
    build_ = update_test::tarBytes(update_test::buildEntries("1.1.0"));
    update_test::writeGzip(served_ / "build.tar.gz", build_);
    artifact_ = readFile(served_ / "build.tar.gz");
  }
  void TearDown() override {
    fs::remove_all(served_);
    fs::remove_all(local_);
  }

  [[nodiscard]] std::string url(const std::string& mode, const std::string& file) const {
    // The first path segment selects how the server answers, as the cases below use it; the name
    // segment picks this test's folder.
    return "https://updates.test/" + mode + "/" + name_ + "/" + file;
  }
  [[nodiscard]] std::string sha(const std::string& bytes) const {
    // fileSHA256 takes a path, so the bytes go through a scratch file; a failure yields an empty
    // string.
    writeFile(local_ / "hash-me", bytes);
    return update::fileSHA256((local_ / "hash-me").string()).value_or("");
  }
  // Size and hash always describe artifact_, whatever URL is given, so a URL serving other bytes
  // must fail verification.
  nlohmann::json manifest(const std::string& version, const std::string& artifactURL) const {
    return {{"product", "ostra-mail"},
            {"channel", "stable"},
            {"version", version},
            {"artifacts",
             {{"linux-x86_64",
               {{"url", artifactURL}, {"size", artifact_.size()}, {"sha256", sha(artifact_)}, {"format", "tar.gz"}}}}}};
  }
  // Serves text as manifest.json with signature as manifest.json.sig.
  void serveManifest(const std::string& text, const std::string& signature) const {
    writeFile(served_ / "manifest.json", text);
    writeFile(served_ / "manifest.json.sig", signature);
  }
  // connectTo sends every host on port 443 to the local HTTPS server, so updates.test reaches it;
  // with trustTestCA false its certificate cannot be verified.
  [[nodiscard]] update::Updater updater(const std::vector<std::string>& keys, bool trustTestCA = true) const {
    update::Source source;
    source.manifestURL = url("f", "manifest.json");
    source.publicKeys = keys;
    source.expect = {.product = "ostra-mail", .channel = "stable", .platform = "linux-x86_64", .currentVersion = "1.0.0"};
    if (trustTestCA) source.transport.extraCAFile = sendenv::env().caFile;
    source.transport.connectTo = {{"", 443, "127.0.0.1", sendenv::env().httpsPort}};
    // A versioned installation at root_, with downloads kept under data/updates.
    return update::Updater(std::move(source), {.kind = update::Installation::Kind::versioned, .root = root_.string()},
                           (local_ / "data/updates").string(), update::httpsFetch(source.transport));
  }

  std::string name_;
  fs::path served_, local_, root_;
  std::string build_, artifact_;
  // A KeyPair default-constructed for each test, whose public key the updaters trust.
  KeyPair key_;
};

TEST_F(UpdateServerTest, ASignedNewerBuildIsFoundDownloadedAndInstalled) {
  const std::string text = manifest("1.1.0", url("f", "build.tar.gz")).dump(2);
  // The signature covers the exact served text and is sent base64-encoded.
  serveManifest(text, base::base64Encode(key_.sign(text)));
  const update::Updater u = updater({key_.publicBase64()});
  // check yields an error, an empty optional for no update, or the update found.
  auto found = u.check(base::Context().withTimeout(20s));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.1.0");
  std::vector<std::uint64_t> progress;
  auto entry = u.install(base::Context().withTimeout(60s), **found,
                         [&](std::uint64_t done, std::uint64_t) { progress.push_back(done); });
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  EXPECT_EQ(readFile(*entry), "#!/bin/sh\necho 1.1.0\n");
  // A successful install switches current to the new version's directory.
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.1.0");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), artifact_.size());
}

TEST_F(UpdateServerTest, ChecksThatMustNotFindAnUpdate) {
  const KeyPair other;
  const auto signedBy = [](const KeyPair& k, const std::string& text) { return base::base64Encode(k.sign(text)); };
  const std::string good = manifest("1.1.0", url("f", "build.tar.gz")).dump();
  std::string tampered = good;
  // Changes the served text after signing, so the signature no longer matches it.
  tampered.replace(tampered.find("1.1.0"), 5, "9.9.9");
  nlohmann::json wrongProduct = manifest("1.1.0", url("f", "build.tar.gz"));
  wrongProduct["product"] = "other";
  nlohmann::json wrongPlatform = manifest("1.1.0", url("f", "build.tar.gz"));
  wrongPlatform["artifacts"] = {{"windows-x86_64", wrongPlatform["artifacts"]["linux-x86_64"]}};
  // kMaxManifestBytes of padding on top of a valid manifest pushes it past the limit while it
  // stays valid JSON and correctly signed.
  const std::string oversize = good + std::string(update::kMaxManifestBytes, ' ');
  struct Case {
    const char* name;
    std::string text;
    std::string signature;
    bool error;  // else: no update
  };
  const std::vector<Case> cases = {
      {"bad signature", good, signedBy(key_, good + "x"), true},
      {"other key", good, signedBy(other, good), true},
      {"tampered after signing", tampered, signedBy(key_, good), true},
      {"signed non-JSON", "not json", signedBy(key_, "not json"), true},
      {"oversize manifest", oversize, signedBy(key_, oversize), true},
      {"wrong product", wrongProduct.dump(), signedBy(key_, wrongProduct.dump()), true},
      {"wrong platform", wrongPlatform.dump(), signedBy(key_, wrongPlatform.dump()), true},
      {"http artifact", manifest("1.1.0", "http://updates.test/f/x").dump(),
       signedBy(key_, manifest("1.1.0", "http://updates.test/f/x").dump()), true},
      {"equal version", manifest("1.0.0", url("f", "build.tar.gz")).dump(),
       signedBy(key_, manifest("1.0.0", url("f", "build.tar.gz")).dump()), false},
      {"lower version", manifest("0.9.9", url("f", "build.tar.gz")).dump(),
       signedBy(key_, manifest("0.9.9", url("f", "build.tar.gz")).dump()), false},
  };
  const update::Updater u = updater({key_.publicBase64()});
  for (const Case& c : cases) {
    // Every case overwrites the same served files and reuses the same updater.
    serveManifest(c.text, c.signature);
    auto found = u.check(base::Context().withTimeout(20s));
    if (c.error) {
      EXPECT_FALSE(found.has_value()) << c.name;
    } else {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message();
      EXPECT_FALSE(found->has_value()) << c.name;
    }
  }
  // No key, or an installation that cannot update itself: the build has no update source.
  update::Updater keyless = updater({});
  auto none = keyless.check(base::Context().withTimeout(20s));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::is(none.error(), update::ErrNoUpdateSource()));
}

TEST_F(UpdateServerTest, DownloadsThatFailLeaveTheInstallationAndNoPartialFile) {
  // Taken once so every failing case is compared with the untouched installation.
  const auto before = snapshot(root_.string());
  writeFile(served_ / "tampered.tar.gz", [&] {
    std::string t = artifact_;
    // Flips one bit in the middle: the size still matches, the hash does not.
    t[t.size() / 2] ^= 0x40;
    return t;
  }());
  // Four bytes beyond the size the update declares.
  writeFile(served_ / "longer.tar.gz", artifact_ + "more");
  struct Case {
    const char* name;
    std::string url;
    // Milliseconds so the trickle case can have a 1500 ms limit.
    std::chrono::milliseconds limit;
  };
  const std::vector<Case> cases = {
      {"tampered", url("f", "tampered.tar.gz"), 30s},
      {"short", url("short", "build.tar.gz"), 30s},
      {"oversize", url("f", "longer.tar.gz"), 30s},
      {"chunked without length, longer", url("chunked", "longer.tar.gz"), 30s},
      {"trickling", url("trickle", "build.tar.gz"), 1500ms},
      {"404", url("status", "404"), 30s},
      {"500", url("status", "500"), 30s},
      {"redirect to http", url("to-http", "build.tar.gz"), 30s},
  };
  const update::Updater u = updater({key_.publicBase64()});
  for (const Case& c : cases) {
    update::Update wanted;
    wanted.product = "ostra-mail";
    wanted.channel = "stable";
    wanted.version = "1.1.0";
    // Each case declares the true size and hash; only what the server sends differs.
    wanted.artifact = {.url = c.url, .size = artifact_.size(), .sha256 = sha(artifact_), .format = "tar.gz"};
    auto entry = u.install(base::Context().withTimeout(c.limit), wanted, {});
    EXPECT_FALSE(entry.has_value()) << c.name;
    EXPECT_EQ(snapshot(root_.string()), before) << c.name;
    // A failed download must leave no file at the artifact's path.
    EXPECT_FALSE(fs::exists(local_ / "data/updates/1.1.0/ostra-mail-1.1.0.tar.gz")) << c.name;
  }
  // A server whose certificate nobody vouches for.
  update::Update good{.product = "ostra-mail", .channel = "stable", .version = "1.1.0",
                      .artifact = {.url = url("f", "build.tar.gz"), .size = artifact_.size(), .sha256 = sha(artifact_), .format = "tar.gz"}};
  // Without the test CA the server's certificate fails verification, and install must fail.
  EXPECT_FALSE(updater({key_.publicBase64()}, false).install(base::Context().withTimeout(30s), good, {}).has_value());
  EXPECT_EQ(snapshot(root_.string()), before);
  // A redirect that stays on https, and a body sent in chunks without a length, are fine.
  for (const char* mode : {"hop", "chunked"}) {
    update::Update wanted{.product = "ostra-mail", .channel = "stable", .version = "1.1.0",
                          .artifact = {.url = url(mode, "build.tar.gz"), .size = artifact_.size(), .sha256 = sha(artifact_), .format = "tar.gz"}};
    // Removes the version installed by the previous iteration so each install runs in full.
    fs::remove_all(root_ / "versions/1.1.0");
    auto entry = u.install(base::Context().withTimeout(30s), wanted, {});
    EXPECT_TRUE(entry.has_value()) << mode << ": " << (entry ? "" : entry.error().message());
    // Points current back at 1.0.0 by renaming a new link over it, since create_directory_symlink
    // cannot replace the existing link.
    fs::create_directory_symlink("versions/1.0.0", root_ / "current.old");
    fs::rename(root_ / "current.old", root_ / "current");
  }
}

}  // namespace
