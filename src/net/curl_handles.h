// Owning handles and the shared pieces of setting up a libcurl transfer, for the HTTP clients of this layer.
#pragma once

#include <memory>
#include <string>

#include "net/connect_rules.h"
#include "net/curl_library.h"

namespace net {

// Handles exist only once the library has loaded.
[[nodiscard]] inline const CurlLibrary& curl() { return **curlLibrary(); }

struct EasyDeleter {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl().multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

// Makes curl trust the anchors in the PEM file `*caFile` in addition to the system store. The string must
// outlive the transfer.
void addTrustAnchors(CURL* easy, const std::string* caFile);

// Sends the transfer's connections through the rules (CURLOPT_CONNECT_TO); the list must outlive it.
[[nodiscard]] SlistHandle applyConnectTo(CURL* easy, const ConnectRules& rules);

}  // namespace net
