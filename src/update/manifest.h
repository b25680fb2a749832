// The signed update manifest: its Ed25519 signature, checked over the exact bytes before any parsing,
// then a strict reading of the JSON and the version rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace update {

// The update is not what the publisher signed: a manifest whose signature does not match a configured
// key, or a download that is not the announced build (longer, or another SHA-256). Someone between the
// publisher and us changed it; the user is told so rather than shown a network error.
[[nodiscard]] const base::Error& ErrNotVerified();  // "update: not verified"

// The longest manifest and signature read; anything larger is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxSignatureBytes = 1024;
// The largest artifact a manifest may announce.
inline constexpr std::uint64_t kMaxArtifactBytes = 512ull * 1024 * 1024;

// One build for one platform, as the manifest describes it.
struct Artifact {
  std::string url;     // https only
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  std::string format;  // "tar.gz", "appimage" or "zip"
  bool operator==(const Artifact&) const = default;
};

// A verified manifest's content for the platform asked about.
struct Update {
  std::string product;
  std::string channel;
  std::string version;
  Artifact artifact;
  bool operator==(const Update&) const = default;
};

// What a manifest must match to be taken.
struct Expectation {
  std::string product;
  std::string channel;
  std::string platform;        // e.g. "linux-x86_64"
  std::string currentVersion;  // the running build's version
};

// Decodes the configured public keys (base64 of the 32 raw bytes); at most two, for rotation.
[[nodiscard]] base::Result<std::vector<std::string>> decodePublicKeys(const std::vector<std::string>& base64Keys);

// Checks the detached signature (64 raw bytes, or their base64 text) over the exact manifest bytes with
// any of the raw public keys.
[[nodiscard]] base::Error verifySignature(std::string_view manifest, std::string_view signature,
                                          const std::vector<std::string>& rawKeys);

// Reads a manifest whose signature was verified: every field of the right type, product, channel and
// platform as expected, an https artifact within the size cap.
[[nodiscard]] base::Result<Update> parseManifest(std::string_view manifest, const Expectation& expect);

// Compares dotted numeric versions ("1.10.2"): negative, zero or positive. Fails on anything else.
[[nodiscard]] base::Result<int> compareVersions(std::string_view a, std::string_view b);

// True when the text is a version compareVersions accepts.
[[nodiscard]] bool isVersion(std::string_view text);

}  // namespace update
