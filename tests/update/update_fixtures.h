// Test helpers for updates: throw-away Ed25519 keys, signed manifests and hand-made tar.gz archives.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"

namespace update_test {

class KeyPair final {
 public:
  KeyPair() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }
  // The public key as the updater's configuration holds it.
  [[nodiscard]] std::string publicBase64() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return base::base64Encode(raw);
  }
  [[nodiscard]] std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself rather than a digest of it, so no digest algorithm is
    // passed here.
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
    // Ed25519 signatures are always 64 bytes, so the buffer is sized up front and handed to
    // EVP_DigestSign with its length.
    std::string sig(64, '\0');
    std::size_t length = sig.size();
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// One tar entry: type '0' file, '5' directory, '2' symbolic link, 'x' pax header...
struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0644;
  std::string linkTarget;
};

// Writes value as zero-padded octal in width-1 digits, filled from the right, then a NUL; for
// example mode 0644 (420) at width 8 gives "0000644" plus NUL.
inline std::string octalField(unsigned long long value, std::size_t width) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0 && value > 0; value /= 8) digits[i] = static_cast<char>('0' + value % 8);
  return digits + '\0';
}

// A ustar stream; names longer than 100 bytes go into the prefix field.
inline std::string tarBytes(const std::vector<TarEntry>& entries, bool endMarker = true) {
  std::string out;
  for (const TarEntry& e : entries) {
    std::string h(512, '\0');
    std::string name = e.name;
    std::string prefix;
    // Over 100 bytes, the name is split at its last slash: the directory part goes to the prefix
    // field at offset 345 and the leaf to the name field.
    if (name.size() > 100) {
      const std::size_t slash = name.rfind('/', name.size() - 1);
      prefix = name.substr(0, slash);
      name = name.substr(slash + 1);
    }
    h.replace(0, name.size(), name);
    h.replace(100, 8, octalField(e.mode, 8));
    h.replace(108, 8, octalField(0, 8));
    h.replace(116, 8, octalField(0, 8));
    h.replace(124, 12, octalField(e.data.size(), 12));
    h.replace(136, 12, octalField(0, 12));
    // The checksum is summed while its own field holds eight spaces, as ustar requires.
    h.replace(148, 8, std::string(8, ' '));
    h[156] = e.type;
    h.replace(157, e.linkTarget.size(), e.linkTarget);
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    h.replace(345, prefix.size(), prefix);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    // Six octal digits and a NUL fill the first seven checksum bytes, leaving the eighth a space.
    h.replace(148, 7, octalField(sum, 7));
    out += h;
    out += e.data;
    // Pads the data to the next 512-byte boundary; 30 bytes of data get 482 zero bytes.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks end the archive; passing false yields a stream without this end marker.
  if (endMarker) out.append(1024, '\0');
  return out;
}

inline void writeGzip(const std::string& path, const std::string& bytes) {
  // The whole tar stream is gzip-compressed into the file at path.
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(f);
}

// A build whose program prints its version.
inline std::vector<TarEntry> buildEntries(const std::string& version) {
  // The bin/ directory entry comes before the script inside it, and both get mode 0755 so the
  // script can be run.
  return {{.name = "bin/", .type = '5', .mode = 0755},
          {.name = "bin/ostra-mail", .data = "#!/bin/sh\necho " + version + "\n", .mode = 0755},
          {.name = "share/readme.txt", .data = "Ostra Mail " + version + "\n"}};
}

}  // namespace update_test
