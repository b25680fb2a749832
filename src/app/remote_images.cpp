// One streaming request per image; the budget shrinks as images are kept, so the cap of each request is
// what may still be embedded.
#include "app/remote_images.h"

#include <algorithm>
#include <string>

namespace app {

namespace {

// Enough bytes to tell every accepted signature apart (WebP's is the longest).
constexpr std::size_t kSignatureBytes = 32;

// The bytes of one image, or nothing.
std::optional<LoadedImage> fetchOne(const base::Context& ctx, const std::string& url, std::size_t cap,
                                    const RemoteImageNetwork& network) {
  net::StreamOptions options;
  options.timeout = network.limits.perRequest;
  options.maxBytes = cap;
  options.maxRedirects = network.limits.redirects;
  options.userAgent = "Ostra-Mail/1.0";
  options.headers = {{"Accept", "image/png,image/jpeg,image/gif,image/webp,image/bmp,image/x-icon;q=0.9"}};
  options.extraCAFile = network.extraCAFile;
  options.connectTo = network.connectTo;
  options.allowAddress = network.allowAddress;

  std::string data;
  bool notAnImage = false;
  net::StreamReceiver receiver;
  receiver.onHead = [](const net::StreamHead& head) { return head.status == 200; };
  receiver.onChunk = [&data, &notAnImage](std::string_view piece) {
    const bool undecided = data.size() < kSignatureBytes;
    data += piece;
    // A body that is plainly no image is not read further.
    if (undecided && data.size() >= kSignatureBytes && rasterImageType(data).empty()) {
      notAnImage = true;
      return false;
    }
    return true;
  };
  auto response = net::httpStream(ctx, url, options, receiver);
  if (!response || response->head.status != 200 || response->end != net::BodyEnd::Complete || notAnImage) {
    return std::nullopt;
  }
  const std::string_view type = rasterImageType(data);
  if (type.empty()) return std::nullopt;
  return LoadedImage{std::string(type), std::move(data)};
}

}  // namespace

RemoteImages fetchRemoteImages(const base::Context& ctx, std::string_view html, const RemoteImages& already,
                               const RemoteImageNetwork& network) {
  RemoteImages fetched;
  std::size_t used = 0;
  for (const auto& [url, image] : already) used += image.data.size();
  std::size_t tried = 0;
  for (const std::string& url : remoteImageURLs(html)) {
    if (ctx.done() || tried >= network.limits.images) break;
    if (already.contains(url)) continue;
    ++tried;
    const std::size_t budget = network.limits.perMessage - std::min(used, network.limits.perMessage);
    const std::size_t cap = std::min(network.limits.perImage, budget);
    if (cap == 0) break;
    if (auto image = fetchOne(ctx, url, cap, network)) {
      used += image->data.size();
      fetched.emplace(url, std::move(*image));
    }
  }
  return fetched;
}

}  // namespace app
