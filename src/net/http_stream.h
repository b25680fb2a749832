// A streaming HTTP GET for downloads whose size and destination the caller does not trust: the body is handed
// over piece by piece and reading stops at a byte cap, redirects are checked hop by hop, and every address
// actually connected to passes the caller's address rule.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/connect_rules.h"

namespace net {

// Decides whether a connection to this address (the one about to be dialled, after name resolution and any
// connection rule) may be made.
using AddressRule = std::function<bool(const sockaddr* address)>;

// Whether the address is a public unicast one: not loopback, unspecified, private (RFC 1918, unique-local),
// shared (100.64/10), link-local, multicast, broadcast or reserved, also when written as an IPv4-mapped or
// NAT64 IPv6 address.
[[nodiscard]] bool isPublicAddress(const sockaddr* address);
// The rule that keeps requests made on behalf of a stranger's content out of the user's own network.
[[nodiscard]] AddressRule publicAddressesOnly();
// Public addresses and loopback: for tests, whose servers listen on 127.0.0.1 only.
[[nodiscard]] AddressRule publicOrLoopbackAddresses();

struct StreamOptions {
  // The whole request (every hop, head and body) ends after this; zero leaves only the context.
  std::chrono::milliseconds timeout{0};
  // At most this many body bytes are read; a body announced or found to be longer is stopped there.
  // 0: no cap.
  std::size_t maxBytes = 0;
  int maxRedirects = 5;
  // Only https, for the first URL and every redirect (the updater's downloads).
  bool httpsOnly = false;
  std::string userAgent;
  std::vector<std::pair<std::string, std::string>> headers;
  // Trust anchors added to the system store (a PEM file); empty: the system store only.
  std::string extraCAFile;
  ConnectRules connectTo;
  // Null: any address.
  AddressRule allowAddress;
};

// How the body of the final response ended.
enum class BodyEnd : unsigned char {
  Complete,  // read to its end
  Cap,       // longer than maxBytes: reading stopped, at most maxBytes were handed over
  Receiver,  // the receiver asked to stop
};

struct StreamHead {
  int status = 0;
  std::string url;  // the URL that answered, after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::optional<std::uint64_t> contentLength;               // when announced and a number
  // The first header of that name (ASCII case ignored), or empty.
  [[nodiscard]] std::string header(std::string_view name) const;
};

struct StreamResponse {
  StreamHead head;
  std::uint64_t bytes = 0;  // body bytes handed over
  BodyEnd end = BodyEnd::Complete;
};

struct StreamReceiver {
  // The final response's head, before any of its body; false: stop without reading the body. Optional.
  std::function<bool(const StreamHead&)> onHead;
  // Each piece of the body in order, never past the cap; false: stop reading. Optional.
  std::function<bool(std::string_view)> onChunk;
};

// Runs a GET for url. Transport failures, refused schemes, refused addresses and too many redirects give
// "GET URL: reason" (URL being the hop that failed); an ended context gives the context's own error. Any
// HTTP status is a response. Sends no cookies and no Referer, and uses no proxy, so that the address rule
// sees the real peer.
[[nodiscard]] base::Result<StreamResponse> httpStream(const base::Context& ctx, const std::string& url,
                                                      const StreamOptions& options, const StreamReceiver& receiver);

}  // namespace net
