// Trust anchors and connection rules in libcurl's terms.
#include "net/curl_handles.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace net {

namespace {

// Adds the extra anchors to the store curl built from the system bundle.
CURLcode addExtraAnchors(CURL*, void* sslctx, void* userdata) {
  // userdata is the string pointer that addTrustAnchors passed as CURLOPT_SSL_CTX_DATA, so that
  // string must still exist whenever curl builds a TLS context for the transfer.
  const auto* file = static_cast<const std::string*>(userdata);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  // X509_STORE_load_file returns 1 on success; any other result, such as a missing or unparsable
  // file, ends the connection with CURLE_SSL_CACERT_BADFILE.
  if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Builds one CURLOPT_CONNECT_TO entry, "host:port:toHost:toPort", with a zero port left empty.
// Example: host "example.com", port 443, toHost "::1", toPort 0 gives "example.com:443:[::1]:".
std::string connectToEntry(const ConnectRule& rule) {
  // A colon in a host marks an IPv6 literal; the brackets keep its colons from being read as field
  // separators.
  const auto bracket = [](const std::string& h) { return h.find(':') != std::string::npos ? "[" + h + "]" : h; };
  return bracket(rule.host) + ":" + (rule.port == 0 ? "" : std::to_string(rule.port)) + ":" + bracket(rule.toHost) +
         ":" + (rule.toPort == 0 ? "" : std::to_string(rule.toPort));
}

}  // namespace

void addTrustAnchors(CURL* easy, const std::string* caFile) {
  // An empty path installs no callback, so curl keeps its default store alone.
  if (caFile->empty()) return;
  curl().easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addExtraAnchors);
  curl().easy_setopt(easy, CURLOPT_SSL_CTX_DATA, caFile);
}

SlistHandle applyConnectTo(CURL* easy, const ConnectRules& rules) {
  curl_slist* list = nullptr;
  for (const ConnectRule& rule : rules) list = curl().slist_append(list, connectToEntry(rule).c_str());
  SlistHandle handle(list);
  // No rules give a null list and leave CURLOPT_CONNECT_TO unset. The handle goes back to the
  // caller, who keeps the list alive for the transfer.
  if (handle) curl().easy_setopt(easy, CURLOPT_CONNECT_TO, handle.get());
  return handle;
}

}  // namespace net
