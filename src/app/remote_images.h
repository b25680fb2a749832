// Downloading the remote images of a message, within the limits a stranger's message gets: a few MiB per
// image and per message, raster images only, never an address inside the user's own network.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/html_sanitize.h"
#include "base/context.h"
#include "net/http_stream.h"

namespace app {

struct RemoteImageLimits {
  std::size_t perImage = 5 * 1024 * 1024;
  std::size_t perMessage = 20 * 1024 * 1024;
  // Distinct image URLs tried per load; a message cannot make the client send thousands of requests.
  std::size_t images = 100;
  int redirects = 5;
  std::chrono::milliseconds perRequest{10000};
};

// How image requests reach the network. The default refuses every address that is not public; tests allow
// loopback and point the image hosts at their local server.
struct RemoteImageNetwork {
  net::AddressRule allowAddress = net::publicAddressesOnly();
  net::ConnectRules connectTo;
  std::string extraCAFile;
  RemoteImageLimits limits;
};

// Downloads the remote images of html that are not in `already`, one after another in document order, and
// returns them by URL (as remoteImageURLs gives it). An image is skipped when its request fails, its status is
// not 200, its bytes are no raster image by their signature (whatever the Content-Type says), or it would
// pass the per-image cap or the message's remaining budget; reading stops at the cap. When ctx ends, what was
// fetched so far is returned.
[[nodiscard]] RemoteImages fetchRemoteImages(const base::Context& ctx, std::string_view html,
                                             const RemoteImages& already, const RemoteImageNetwork& network);

}  // namespace app
