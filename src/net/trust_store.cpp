#include "net/trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace net {
namespace {

// A bundle file read on its first lookup. Its certificates go into the store, so later lookups (and the
// search for other certificates with the same subject) are answered from the store itself.
struct LazyBundle {
  std::string path;
  std::once_flag loaded;
  std::vector<X509*> certs;  // owned; they live as long as the store that refers to them
};

void loadBundle(LazyBundle& bundle, X509_STORE* store) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(bundle.path.c_str(), "r"), BIO_free);
  if (in) {
    while (X509* cert = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      bundle.certs.push_back(cert);
    }
  }
  // The end of the file also leaves an error on the queue; nothing here is reported to the caller.
  ERR_clear_error();
}

// Called with the store unlocked, after the store's own objects were searched.
int lazyBundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || !bundle) return 0;
  std::call_once(bundle->loaded, [&] { loadBundle(*bundle, X509_LOOKUP_get_store(lookup)); });
  for (X509* cert : bundle->certs) {
    if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) return X509_OBJECT_set1_X509(ret, cert);
  }
  return 0;
}

void freeLazyBundle(X509_LOOKUP* lookup) {
  auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
  if (!bundle) return;
  for (X509* cert : bundle->certs) X509_free(cert);
  delete bundle;
}

X509_LOOKUP_METHOD* lazyBundleMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("lazily read certificate bundle");
    X509_LOOKUP_meth_set_get_by_subject(m, lazyBundleBySubject);
    X509_LOOKUP_meth_set_free(m, freeLazyBundle);
    return m;
  }();
  return method;
}

}  // namespace

TrustLocations systemTrustLocations() {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  const char* dir = std::getenv(X509_get_default_cert_dir_env());
  return {file ? file : X509_get_default_cert_file(), dir ? dir : X509_get_default_cert_dir()};
}

void addTrustLocations(X509_STORE* store, const TrustLocations& where) {
  if (!where.dir.empty()) {
    // OpenSSL's own lookup reads a directory's files only when a chain asks for their subject.
    X509_STORE_load_path(store, where.dir.c_str());
  }
  if (!where.file.empty()) {
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, lazyBundleMethod())) {
      // Owned by the lookup, which frees it with the store.
      X509_LOOKUP_set_method_data(lookup, new LazyBundle{where.file, {}, {}});
    }
  }
  ERR_clear_error();
}

}  // namespace net
