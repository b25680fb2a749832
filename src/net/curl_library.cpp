#include "net/curl_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace net {
namespace {

// The build's libcurl: the flavour linked against OpenSSL, whose SSL_CTX the HTTP client configures.
constexpr const char* kLibraryName = "libcurl.so.4";

base::Result<const CurlLibrary*> load() {
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    return base::fail(base::errorf("http: load {}: {}", kLibraryName, reason ? reason : "unknown error"));
  }
  // Never unloaded: handles and callbacks may be in use until the process ends.
  static CurlLibrary lib{};
  base::Error missing;
  auto bind = [&](auto& entry, const char* name) {
    void* symbol = ::dlsym(handle, name);
    if (!symbol && !missing) missing = base::errorf("http: {} lacks {}", kLibraryName, name);
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
  };
  bind(lib.global_init, "curl_global_init");
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_getinfo, "curl_easy_getinfo");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_cleanup, "curl_multi_cleanup");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_info_read, "curl_multi_info_read");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_wakeup, "curl_multi_wakeup");
  bind(lib.multi_strerror, "curl_multi_strerror");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.url, "curl_url");
  bind(lib.url_cleanup, "curl_url_cleanup");
  bind(lib.url_set, "curl_url_set");
  bind(lib.url_get, "curl_url_get");
  bind(lib.url_strerror, "curl_url_strerror");
  bind(lib.free, "curl_free");
  if (missing) return base::fail(missing);
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return base::fail(base::errorf("http: initialise {}: {}", kLibraryName, lib.easy_strerror(rc)));
  }
  return &lib;
}

}  // namespace

base::Result<const CurlLibrary*> curlLibrary() {
  // Kept for the life of the process (never destroyed), as worker threads may still ask during exit.
  static const auto* const loaded = new base::Result<const CurlLibrary*>(load());
  return *loaded;
}

}  // namespace net
