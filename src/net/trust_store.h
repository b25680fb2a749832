// The anchors a TLS client trusts: the system's bundle file and hashed directory, read only when needed.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace net {

struct TrustLocations {
  std::string file;  // a PEM bundle; empty or missing: none
  std::string dir;   // a directory of certificates named by subject hash; empty or missing: none
};

// Where the system keeps its anchors: SSL_CERT_FILE and SSL_CERT_DIR when set, else OpenSSL's defaults.
[[nodiscard]] TrustLocations systemTrustLocations();

// Makes the anchors at `where` available to the store's chain building. Nothing is read now: the directory
// gives one certificate per lookup, and the bundle is parsed whole on the first lookup that neither the
// store's own certificates nor the directory answered. Parsing a system bundle costs tens of milliseconds,
// while most chains need one anchor or, with a server's own CA already in the store, none.
void addTrustLocations(X509_STORE* store, const TrustLocations& where);

}  // namespace net
