// libcurl, loaded the first time an HTTP request or URL needs it. The library and what it links (two TLS
// stacks, Kerberos, LDAP, SSH, …) cost every process about 12 ms to map and initialise, while most runs
// (an IMAP sync, a send, the client's start) make no HTTP request at all.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace net {

// The entry points of libcurl this layer uses.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// Loads and initialises the library once per process; later calls return the same table. Fails when the
// library or one of the entry points is missing, the same way every time.
[[nodiscard]] base::Result<const CurlLibrary*> curlLibrary();

}  // namespace net
