// Manifest checks: the signature first (OpenSSL's Ed25519), then a strict JSON reading.
#include "update/manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/text.h"
#include "net/url.h"

namespace update {

// Built once on first call and the same object returned on each call after, so a caller can
// recognise any error that wraps it.
const base::Error& ErrNotVerified() {
  static const base::Error& e = base::newSentinel("update: not verified");
  return e;
}

namespace {

using base::Error;
using base::errorf;
using base::fail;
using nlohmann::json;

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
// At most two configured keys, and versions of at most four parts of at most nine digits each, so
// a part is at most 999,999,999 and always fits in uint32_t.
constexpr std::size_t kMaxKeys = 2;
constexpr std::size_t kMaxVersionParts = 4;
constexpr std::size_t kMaxVersionDigits = 9;

// Strips spaces, tabs and line ends at both ends, so a key or signature pasted with a trailing
// newline still decodes.
std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The 64 signature bytes, sent raw or as base64 text.
base::Result<std::string> signatureBytes(std::string_view signature) {
  // A 64-byte input is taken as the raw signature, because base64 of 64 bytes is at least 86
  // characters. Anything else must decode completely to exactly 64 bytes, and a failure wraps
  // ErrNotVerified just as a mismatch does.
  if (signature.size() == kEd25519SignatureBytes) return std::string(signature);
  const base::Base64Decoded decoded = base::base64Decode(trimmed(signature));
  if (!decoded.complete || decoded.data.size() != kEd25519SignatureBytes) {
    return fail(Error("update: the signature is not an Ed25519 signature", ErrNotVerified()));
  }
  return decoded.data;
}

bool verifyWith(std::string_view manifest, std::string_view signature, const std::string& rawKey) {
  // OpenSSL's Ed25519 takes no digest and is checked in one EVP_DigestVerify call over the whole
  // message, hence the null digest in the init. A key OpenSSL cannot build from the raw bytes
  // counts as no match rather than as an error.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()),
                                  rawKey.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size()) == 1;
}

bool isLowerHex(std::string_view s) {
  // Upper-case digits are refused. An empty text passes, but the caller checks for 64 characters
  // first.
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The string member `name` of object o, failing when it is missing, not a string or empty.
base::Result<std::string> stringField(const json& o, const char* name) {
  const auto it = o.find(name);
  // An empty string counts as missing.
  if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return fail(errorf("update: manifest: \"{}\" is missing or not a text", name));
  }
  return it->get<std::string>();
}

base::Result<Artifact> readArtifact(const json& o) {
  if (!o.is_object()) return fail(Error("update: manifest: the artifact is not an object"));
  Artifact a;
  auto url = stringField(o, "url");
  if (!url) return fail(url.error());
  auto parts = net::parseURL(*url);
  // The URL must parse with the https scheme and a host. The original text is kept, not a rebuilt
  // one.
  if (!parts || parts->scheme != "https" || parts->host.empty()) {
    return fail(errorf("update: manifest: the artifact URL {} is not https", base::quoted(*url)));
  }
  a.url = *url;
  const auto size = o.find("size");
  // Negative numbers and fractions are not unsigned JSON numbers, so they fail here.
  if (size == o.end() || !size->is_number_unsigned()) {
    return fail(Error("update: manifest: \"size\" is missing or not a whole number"));
  }
  a.size = size->get<std::uint64_t>();
  // Zero is refused, and so is anything above kMaxArtifactBytes (536,870,912 bytes).
  if (a.size == 0 || a.size > kMaxArtifactBytes) {
    return fail(errorf("update: manifest: an artifact of {} bytes is out of range", a.size));
  }
  auto sha = stringField(o, "sha256");
  if (!sha) return fail(sha.error());
  if (sha->size() != 64 || !isLowerHex(*sha)) return fail(Error("update: manifest: \"sha256\" is not a SHA-256"));
  a.sha256 = *sha;
  auto format = stringField(o, "format");
  if (!format) return fail(format.error());
  if (*format != "tar.gz" && *format != "appimage" && *format != "zip") {
    return fail(errorf("update: manifest: unknown artifact format {}", base::quoted(*format)));
  }
  a.format = *format;
  return a;
}

// The numeric parts of a version, or nothing when the text is not one.
std::optional<std::vector<std::uint32_t>> versionParts(std::string_view text) {
  // Splits on dots, e.g. "1.10.2" gives {1, 10, 2}. An empty part ("1..2", "1.", ".1"), a
  // non-digit or more than nine digits fails the text. Leading zeros pass, so "01" reads as 1.
  std::vector<std::uint32_t> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    std::uint32_t value = 0;
    if (part.empty() || part.size() > kMaxVersionDigits || !std::ranges::all_of(part, [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return std::nullopt;
    }
    // The digit and length checks above mean from_chars cannot fail or overflow here, so its
    // result goes unchecked.
    std::from_chars(part.data(), part.data() + part.size(), value);
    parts.push_back(value);
    // Checked after the push, so a fifth part fails the whole text.
    if (parts.size() > kMaxVersionParts) return std::nullopt;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

base::Result<std::vector<std::string>> decodePublicKeys(const std::vector<std::string>& base64Keys) {
  // An empty list passes and yields no keys, which verifySignature then refuses.
  if (base64Keys.size() > kMaxKeys) return fail(errorf("update: {} public keys configured, at most {}", base64Keys.size(), kMaxKeys));
  std::vector<std::string> keys;
  for (const std::string& text : base64Keys) {
    const base::Base64Decoded decoded = base::base64Decode(trimmed(text));
    if (!decoded.complete || decoded.data.size() != kEd25519KeyBytes) {
      return fail(Error("update: a configured public key is not an Ed25519 key"));
    }
    keys.push_back(decoded.data);
  }
  return keys;
}

Error verifySignature(std::string_view manifest, std::string_view signature, const std::vector<std::string>& rawKeys) {
  if (rawKeys.empty()) return Error("update: no public key to check the manifest with");
  // The size cap is checked before the signature is decoded, and a manifest over it is not
  // reported as ErrNotVerified.
  if (manifest.size() > kMaxManifestBytes) return Error("update: the manifest is too large");
  auto bytes = signatureBytes(signature);
  if (!bytes) return bytes.error();
  // The first key that verifies is enough, so during a rotation either of two keys is accepted.
  for (const std::string& key : rawKeys) {
    if (verifyWith(manifest, *bytes, key)) return {};
  }
  return Error("update: the manifest's signature does not match", ErrNotVerified());
}

base::Result<Update> parseManifest(std::string_view manifest, const Expectation& expect) {
  // Parsed without exceptions, so JSON that does not parse yields a discarded value.
  const json doc = json::parse(manifest, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(Error("update: the manifest is not a JSON object"));
  Update u;
  // The three fields are read in this order, and the first bad one is the error returned.
  for (auto [field, name] : {std::pair{&u.product, "product"}, {&u.channel, "channel"}, {&u.version, "version"}}) {
    auto value = stringField(doc, name);
    if (!value) return fail(value.error());
    *field = std::move(*value);
  }
  if (u.product != expect.product) return fail(errorf("update: the manifest is for {}", base::quoted(u.product)));
  if (u.channel != expect.channel) return fail(errorf("update: the manifest is for channel {}", base::quoted(u.channel)));
  if (!isVersion(u.version)) return fail(errorf("update: {} is not a version", base::quoted(u.version)));
  const auto artifacts = doc.find("artifacts");
  if (artifacts == doc.end() || !artifacts->is_object()) {
    return fail(Error("update: manifest: \"artifacts\" is missing or not an object"));
  }
  // Only the entry keyed by this platform is read, and the other platforms' entries go unchecked.
  const auto mine = artifacts->find(expect.platform);
  if (mine == artifacts->end()) return fail(errorf("update: the manifest has no build for {}", expect.platform));
  auto artifact = readArtifact(*mine);
  if (!artifact) return fail(artifact.error());
  u.artifact = std::move(*artifact);
  return u;
}

base::Result<int> compareVersions(std::string_view a, std::string_view b) {
  auto pa = versionParts(a);
  auto pb = versionParts(b);
  if (!pa || !pb) return fail(errorf("update: cannot compare versions {} and {}", base::quoted(a), base::quoted(b)));
  // Padding to four parts with zeros makes "1.2" equal "1.2.0". The vectors then compare part by
  // part: "1.10.2" as {1,10,2,0} against "1.9" as {1,9,0,0} gives 1. The result is always -1, 0 or
  // 1.
  pa->resize(kMaxVersionParts, 0);
  pb->resize(kMaxVersionParts, 0);
  const auto order = *pa <=> *pb;
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isVersion(std::string_view text) { return versionParts(text).has_value(); }

}  // namespace update
