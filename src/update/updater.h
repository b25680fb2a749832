// The updater: where the build looks for updates, the check against the signed manifest, and the
// download and install of what it found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "update/download.h"
#include "update/install.h"
#include "update/manifest.h"

namespace update {

// The build has nowhere to look for updates, no key to trust them with, or cannot replace itself.
[[nodiscard]] const base::Error& ErrNoUpdateSource();  // "update: no update source"

struct Source {
  std::string manifestURL;              // https; the signature is at the same URL with ".sig" added
  std::vector<std::string> publicKeys;  // base64 Ed25519 public keys, at most two
  Expectation expect;                   // product, channel, platform, running version
  net::HTTPOptions transport;           // trust anchors and connection rules (tests); redirects are set here
};

class Updater final {
 public:
  Updater(Source source, Installation where, std::string updatesDir, Fetch fetch);

  // A newer build than the running one, none, or an error (ErrNoUpdateSource when nothing is configured
  // or the installation cannot update itself). The signature is checked before the manifest is read.
  [[nodiscard]] base::Result<std::optional<Update>> check(const base::Context& ctx) const;

  // Downloads, verifies and installs u; returns the entry point to start.
  [[nodiscard]] base::Result<std::string> install(const base::Context& ctx, const Update& u,
                                                  const Progress& progress) const;

 private:
  [[nodiscard]] base::Error configured() const;

  Source source_;
  Installation where_;
  std::string updatesDir_;
  Fetch fetch_;
};

// At most five redirects, each to https.
[[nodiscard]] base::Error httpsOnlyRedirects(int number, std::string_view targetURL);

// The artifact download over net's streaming GET: https only for the URL and every redirect (at most
// five), reading stopped past the announced size, only a 200 answer's body taken.
[[nodiscard]] Fetch httpsFetch(const net::HTTPOptions& transport);

}  // namespace update
