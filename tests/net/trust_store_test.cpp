// Trust anchors from a bundle file and a hashed directory: chains verify against them, and the bundle is
// read at the first lookup that needs it rather than when the locations are added.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "net/fake_server.h"
#include "net/trust_store.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TestCerts;

// Copies the file's bytes through its stream buffer in binary mode, so the PEM text reaches the
// bundles byte for byte as TestCerts wrote it.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the file is complete
// before any later read or verification. Binary mode keeps the line endings exact, and an existing
// file is overwritten.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Serialises one certificate as PEM into a memory BIO. The pointer from BIO_get_mem_data belongs
// to the BIO, so its bytes are copied into the string before BIO_free releases them.
std::string pemOf(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(out);
  return pem;
}

// Parses the CA file once. The function-local static is initialised on the first call and kept for
// the whole run. It is only needed here to compute the subject-name hash for the hashed directory.
X509* caCert() {
  static X509* const cert = [] {
    BIO* in = BIO_new_file(TestCerts::get().caFile.c_str(), "r");
    X509* c = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    return c;
  }();
  return cert;
}

// The result of verifying `leaf` against a store holding only the given locations.
int verify(const net::TrustLocations& where, X509* leaf) {
  // A fresh store per call keeps cases from sharing certificates that an earlier lookup loaded.
  // The null untrusted chain means the leaf's issuer can only come from the given locations.
  X509_STORE* store = X509_STORE_new();
  net::addTrustLocations(store, where);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  // X509_verify_cert returns 1 on success. Any other result is replaced by the context's error
  // code, so callers compare plain X509_V_* values.
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return result;
}

// Each test gets its own temporary directory named after the process id, so parallel test
// processes do not collide. Leftovers from an earlier run are removed before the directory is
// recreated.
class TrustStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("ostra-trust-{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "hashed");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TrustStore, ChainsVerifyAgainstBundleAndDirectory) {
  const auto& certs = TestCerts::get();
  X509* leaf = SSL_CTX_get0_certificate(certs.goodServer);
  X509* stranger = SSL_CTX_get0_certificate(certs.selfSigned);
  const std::string ca = readFile(certs.caFile);
  // The unrelated self-signed certificate comes first, so finding the CA here requires reading
  // past the first certificate in the bundle.
  writeFile(dir_ / "ca-last.pem", pemOf(stranger) + ca);
  writeFile(dir_ / "strangers.pem", pemOf(stranger));
  writeFile(dir_ / "not-pem.pem", "this is not a certificate\n");
  // A hashed directory is searched by file name: eight lowercase hex digits of the subject-name
  // hash, then ".0". The zero-padding in {:08x} matters for hashes with leading zero digits.
  writeFile(dir_ / "hashed" / fmt::format("{:08x}.0", X509_subject_name_hash(caCert())), ca);

  struct Case {
    const char* name;
    net::TrustLocations where;
    int want;
  };
  // Every failing case reports UNABLE_TO_GET_ISSUER_CERT_LOCALLY. Missing files, unparsable
  // bundles and empty locations add no anchor, but they do not produce a different error.
  const Case cases[] = {
      {"CA in a bundle after another certificate", {(dir_ / "ca-last.pem").string(), ""}, X509_V_OK},
      {"CA in the hashed directory", {"", (dir_ / "hashed").string()}, X509_V_OK},
      {"CA in the directory, bundle without it", {(dir_ / "strangers.pem").string(), (dir_ / "hashed").string()},
       X509_V_OK},
      {"bundle without the CA", {(dir_ / "strangers.pem").string(), ""}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"bundle that is not PEM", {(dir_ / "not-pem.pem").string(), ""}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"missing bundle and directory", {(dir_ / "none.pem").string(), (dir_ / "none").string()},
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"no locations", {"", ""}, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int got = verify(c.where, leaf);
    EXPECT_EQ(got, c.want) << X509_verify_cert_error_string(got);
  }
}

// The location is added while the bundle file does not exist yet.
TEST_F(TrustStore, BundleIsReadAtFirstLookupNotWhenAdded) {
  X509* leaf = SSL_CTX_get0_certificate(TestCerts::get().goodServer);
  const fs::path bundle = dir_ / "later.pem";
  X509_STORE* store = X509_STORE_new();
  net::addTrustLocations(store, {bundle.string(), ""});
  // Written only after the location was added: a bundle parsed up front would have been missed.
  writeFile(bundle, readFile(TestCerts::get().caFile));
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

// The environment values are saved, then both set and both cleared. Everything is restored before
// the expectations, so a failure cannot leave the process environment changed.
TEST(SystemTrustLocations, EnvironmentNamesTheLocations) {
  const char* oldFile = std::getenv("SSL_CERT_FILE");
  const char* oldDir = std::getenv("SSL_CERT_DIR");
  // The values are copied into strings because the pointers returned by getenv may be invalidated
  // by the later setenv and unsetenv calls.
  const std::string keepFile = oldFile ? oldFile : "", keepDir = oldDir ? oldDir : "";
  ::setenv("SSL_CERT_FILE", "/x/bundle.pem", 1);
  ::setenv("SSL_CERT_DIR", "/x/certs", 1);
  const auto named = net::systemTrustLocations();
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  // With neither variable set, the result falls back to OpenSSL's built-in default file and
  // directory.
  const auto defaults = net::systemTrustLocations();
  // Only variables that were set before are restored; ones that were unset stay unset.
  if (oldFile) ::setenv("SSL_CERT_FILE", keepFile.c_str(), 1);
  if (oldDir) ::setenv("SSL_CERT_DIR", keepDir.c_str(), 1);
  EXPECT_EQ(named.file, "/x/bundle.pem");
  EXPECT_EQ(named.dir, "/x/certs");
  EXPECT_EQ(defaults.file, X509_get_default_cert_file());
  EXPECT_EQ(defaults.dir, X509_get_default_cert_dir());
}

}  // namespace
