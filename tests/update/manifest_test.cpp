// Tests for the signed manifest: signature before parsing, strict fields, the version rule.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update_fixtures.h"

namespace {

using update::Expectation;
using update_test::KeyPair;

// Every parsed manifest is checked against these values; the platform picks which artifact counts.
const Expectation kExpect{.product = "ostra-mail", .channel = "stable", .platform = "linux-x86_64",
                          .currentVersion = "1.0.0"};
// 64 lower-case hex digits, the only hash form accepted; the same length in upper case is refused
// below.
const std::string kSHA(64, 'a');

// Only the linux-x86_64 entry matches kExpect. The windows entry must be ignored, not rejected.
nlohmann::json validManifest() {
  return {{"product", "ostra-mail"},
          {"channel", "stable"},
          {"version", "1.1.0"},
          {"artifacts",
           {{"linux-x86_64", {{"url", "https://updates.test/1.1.0.tar.gz"}, {"size", 1234}, {"sha256", kSHA}, {"format", "tar.gz"}}},
            {"windows-x86_64", {{"url", "https://updates.test/1.1.0.zip"}, {"size", 99}, {"sha256", kSHA}, {"format", "zip"}}}}}};
}

std::vector<std::string> rawKeys(const std::vector<const KeyPair*>& pairs) {
  std::vector<std::string> b64;
  for (const KeyPair* p : pairs) b64.push_back(p->publicBase64());
  // An empty list decodes without error to no keys, so the "no keys" case reaches verifySignature
  // with nothing to check against.
  auto keys = update::decodePublicKeys(b64);
  EXPECT_TRUE(keys.has_value());
  return keys.value_or(std::vector<std::string>{});
}

TEST(UpdateSignature, OnlyTheExactBytesSignedByAConfiguredKeyPass) {
  const KeyPair current, next, stranger;
  const std::string manifest = validManifest().dump();
  // The signature covers the exact dumped bytes; any change to them below must fail.
  const std::string sig = current.sign(manifest);
  std::string flipped = manifest;
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;
    std::vector<const KeyPair*> keys;
    bool ok;
  };
  // A newline after a base64 signature is accepted, while one extra space after the manifest is
  // not. The signature text may carry whitespace; the signed bytes may not.
  const std::vector<Case> cases = {
      {"raw signature", manifest, sig, {&current}, true},
      {"base64 signature with a newline", manifest, base::base64Encode(sig) + "\n", {&current}, true},
      {"second key during rotation", manifest, next.sign(manifest), {&current, &next}, true},
      {"another key", manifest, stranger.sign(manifest), {&current, &next}, false},
      {"one byte changed", flipped, sig, {&current}, false},
      {"trailing space added", manifest + " ", sig, {&current}, false},
      {"signature cut short", manifest, sig.substr(0, 63), {&current}, false},
      {"signature of zeros", manifest, std::string(64, '\0'), {&current}, false},
      {"garbage text", manifest, "not a signature at all", {&current}, false},
      {"no keys", manifest, sig, {}, false},
      {"oversize manifest", manifest + std::string(update::kMaxManifestBytes, ' '),
       current.sign(manifest + std::string(update::kMaxManifestBytes, ' ')), {&current}, false},
  };
  for (const Case& c : cases) {
    // Keys are decoded per case, so an empty key list reaches verifySignature as an empty vector.
    const base::Error err = update::verifySignature(c.manifest, c.signature, rawKeys(c.keys));
    EXPECT_EQ(!err, c.ok) << c.name << ": " << (err ? err.message() : "");
    // A signature that does not fit is a forgery; no key or an oversize manifest is not.
    const bool forged = !c.ok && !c.keys.empty() && c.manifest.size() <= update::kMaxManifestBytes;
    EXPECT_EQ(base::is(err, update::ErrNotVerified()), forged) << c.name;
  }
}

TEST(UpdateSignature, ConfiguredKeysAreCheckedAndCapped) {
  const KeyPair a, b, c;
  // Three keys are refused while the rotation case above passes with two, so at most two keys are
  // accepted.
  EXPECT_FALSE(update::decodePublicKeys({a.publicBase64(), b.publicBase64(), c.publicBase64()}).has_value());
  // One string is well formed base64 and the other is not base64 at all; both are refused.
  EXPECT_FALSE(update::decodePublicKeys({"c2hvcnQ="}).has_value());
  EXPECT_FALSE(update::decodePublicKeys({"!!!!"}).has_value());
  // Whitespace around an encoded key is ignored.
  EXPECT_TRUE(update::decodePublicKeys({" " + a.publicBase64() + "\n"}).has_value());
}

TEST(UpdateManifest, HostileOrWrongManifestsAreRefused) {
  // Each case starts from the valid manifest and changes one thing, so every refusal has exactly
  // one cause.
  const auto with = [](const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json m = validManifest();
    change(m);
    return m.dump();
  };
  // This returns a reference, so changes land inside the manifest being built.
  const auto artifactOf = [](nlohmann::json& m) -> nlohmann::json& { return m["artifacts"]["linux-x86_64"]; };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "this is signed but not JSON"},
      {"an array", "[1,2,3]"},
      {"truncated", validManifest().dump().substr(0, 40)},
      {"other product", with([](auto& m) { m["product"] = "other-app"; })},
      {"other channel", with([](auto& m) { m["channel"] = "beta"; })},
      {"version as a number", with([](auto& m) { m["version"] = 2; })},
      {"version with a path", with([](auto& m) { m["version"] = "../../1.2"; })},
      {"version with a suffix", with([](auto& m) { m["version"] = "1.2.0-rc1"; })},
      {"no build for this platform", with([](auto& m) { m["artifacts"].erase("linux-x86_64"); })},
      {"artifacts as a list", with([](auto& m) { m["artifacts"] = nlohmann::json::array(); })},
      {"http artifact", with([&](auto& m) { artifactOf(m)["url"] = "http://updates.test/a.tar.gz"; })},
      {"file artifact", with([&](auto& m) { artifactOf(m)["url"] = "file:///etc/passwd"; })},
      {"size as text", with([&](auto& m) { artifactOf(m)["size"] = "1234"; })},
      {"negative size", with([&](auto& m) { artifactOf(m)["size"] = -5; })},
      {"fractional size", with([&](auto& m) { artifactOf(m)["size"] = 12.5; })},
      {"zero size", with([&](auto& m) { artifactOf(m)["size"] = 0; })},
      {"oversize", with([&](auto& m) { artifactOf(m)["size"] = update::kMaxArtifactBytes + 1; })},
      {"short hash", with([&](auto& m) { artifactOf(m)["sha256"] = "abc"; })},
      {"upper-case hash", with([&](auto& m) { artifactOf(m)["sha256"] = std::string(64, 'A'); })},
      {"unknown format", with([&](auto& m) { artifactOf(m)["format"] = "exe"; })},
      {"missing hash", with([&](auto& m) { artifactOf(m).erase("sha256"); })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(update::parseManifest(c.text, kExpect).has_value()) << c.name;
  }
  auto good = update::parseManifest(validManifest().dump(), kExpect);
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(good->version, "1.1.0");
  // The good manifest yields the linux-x86_64 artifact field for field: URL, size, hash and
  // format.
  EXPECT_EQ(good->artifact, (update::Artifact{"https://updates.test/1.1.0.tar.gz", 1234, kSHA, "tar.gz"}));
}

TEST(UpdateVersions, NumericComparisonAndStrictSyntax) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::vector<Case>{{"1.0.0", "1.0.0", 0}, {"1.0", "1.0.0", 0}, {"1.10.0", "1.9.9", 1},
                                         {"0.9", "1.0", -1}, {"2", "1.99.99.99", 1}, {"1.0.0.1", "1.0.0", 1}}) {
    auto order = update::compareVersions(c.a, c.b);
    ASSERT_TRUE(order.has_value()) << c.a << " vs " << c.b;
    EXPECT_EQ(*order, c.order) << c.a << " vs " << c.b;
  }
  // A version has one to four numeric parts, with no empty parts, letters, signs or spaces. A
  // ten-digit part is refused too.
  for (const char* bad : {"", "1.", ".1", "1..2", "v1.2", "1.2.3.4.5", "1.2a", "1234567890.1", "1 .2", "-1.0"}) {
    EXPECT_FALSE(update::isVersion(bad)) << bad;
    // compareVersions refuses what isVersion refuses, so no ill-formed version can be ordered.
    EXPECT_FALSE(update::compareVersions(bad, "1.0").has_value()) << bad;
  }
}

}  // namespace
