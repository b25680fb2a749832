// The update check over the signed manifest, and the install that follows it.
#include "update/updater.h"

#include "base/text.h"
#include "net/http_stream.h"
#include "net/url.h"

namespace update {

namespace {

using base::Error;
using base::errorf;
using base::fail;

// Shared by the artifact stream and by httpsOnlyRedirects, which the manifest fetch uses.
constexpr int kMaxRedirects = 5;

base::Result<std::string> fetchSmall(const base::Context& ctx, const std::string& url, std::size_t cap,
                                     net::HTTPOptions options) {
  // options is a copy, so the caller's transport keeps its own settings. A body that reached the
  // cap is refused rather than used cut short, and any status other than 200 fails.
  options.maxBodyBytes = cap;
  options.checkRedirect = httpsOnlyRedirects;
  auto response = net::httpDo(ctx, net::HTTPRequest{.url = url}, options);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail(errorf("update: {} answered {}", url, response->status));
  if (response->truncated) return fail(errorf("update: {} is larger than {} bytes", url, cap));
  return std::move(response->body);
}

}  // namespace

const Error& ErrNoUpdateSource() {
  // The same sentinel built once as ErrNotVerified.
  static const Error& e = base::newSentinel("update: no update source");
  return e;
}

Error httpsOnlyRedirects(int number, std::string_view targetURL) {
  // A redirect numbered above kMaxRedirects, or one whose target does not parse with the https
  // scheme, fails the request.
  if (number > kMaxRedirects) return errorf("update: more than {} redirects", kMaxRedirects);
  auto parts = net::parseURL(targetURL);
  if (!parts || parts->scheme != "https") return errorf("update: refused redirect to {}", base::quoted(targetURL));
  return {};
}

Fetch httpsFetch(const net::HTTPOptions& transport) {
  // transport is captured by copy, so the returned Fetch does not depend on the argument outliving
  // it.
  return [transport](const base::Context& ctx, const std::string& url, std::uint64_t maxBytes,
                     const Sink& sink) -> Error {
    net::StreamOptions options;
    options.timeout = transport.timeout;
    // One byte past the announced size is read, so that a longer body is told apart from an exact one.
    options.maxBytes = static_cast<std::size_t>(maxBytes + 1);
    options.maxRedirects = kMaxRedirects;
    options.httpsOnly = true;
    options.userAgent = transport.userAgent;
    options.extraCAFile = transport.extraCAFile;
    options.connectTo = transport.connectTo;
    // refused holds the error from whichever callback last set it, and a callback returning false
    // asks the stream to stop. refused is checked before the stream's own result, so the reported
    // reason is the one that stopped it.
    Error refused;
    net::StreamReceiver receiver;
    receiver.onHead = [&](const net::StreamHead& head) {
      if (head.status != 200) refused = errorf("update: {} answered {}", url, head.status);
      return !refused;
    };
    receiver.onChunk = [&](std::string_view chunk) {
      refused = sink(chunk);
      return !refused;
    };
    auto response = net::httpStream(ctx, url, options, receiver);
    if (refused) return refused;
    if (!response) return response.error();
    // Cap means the byte past the announced size arrived.
    if (response->end == net::BodyEnd::Cap) return Error("update: the download is larger than the manifest says");
    return {};
  };
}

Updater::Updater(Source source, Installation where, std::string updatesDir, Fetch fetch)
    : source_(std::move(source)), where_(std::move(where)), updatesDir_(std::move(updatesDir)), fetch_(std::move(fetch)) {}

Error Updater::configured() const {
  // Both check and install start here, and any one missing piece makes the whole updater
  // unconfigured.
  if (source_.manifestURL.empty() || source_.publicKeys.empty() || where_.kind == Installation::Kind::none ||
      updatesDir_.empty() || !fetch_) {
    return ErrNoUpdateSource();
  }
  return {};
}

base::Result<std::optional<Update>> Updater::check(const base::Context& ctx) const {
  if (Error e = configured()) return fail(e);
  // The keys and the manifest URL are checked before any network access.
  auto keys = decodePublicKeys(source_.publicKeys);
  if (!keys) return fail(keys.error());
  auto parts = net::parseURL(source_.manifestURL);
  if (!parts || parts->scheme != "https") return fail(Error("update: the manifest URL is not https"));
  auto manifest = fetchSmall(ctx, source_.manifestURL, kMaxManifestBytes, source_.transport);
  if (!manifest) return fail(errorf("update: manifest: {}", manifest.error()));
  // The signature lives at the manifest URL with ".sig" added. Verification runs over the exact
  // fetched bytes before parseManifest reads them.
  auto signature = fetchSmall(ctx, source_.manifestURL + ".sig", kMaxSignatureBytes, source_.transport);
  if (!signature) return fail(errorf("update: signature: {}", signature.error()));
  if (Error e = verifySignature(*manifest, *signature, *keys)) return fail(e);
  auto u = parseManifest(*manifest, source_.expect);
  if (!u) return fail(u.error());
  auto order = compareVersions(u->version, source_.expect.currentVersion);
  if (!order) return fail(order.error());
  // An equal or older version is no update rather than an error. For example, a manifest at "2.0"
  // while "2.0.0" runs compares as 0 and gives an empty optional.
  if (*order <= 0) return std::optional<Update>();
  return std::optional<Update>(std::move(*u));
}

base::Result<std::string> Updater::install(const base::Context& ctx, const Update& u, const Progress& progress) const {
  if (Error e = configured()) return fail(e);
  // The version is compared again, so an Update handed in directly cannot install an equal or
  // older build.
  auto order = compareVersions(u.version, source_.expect.currentVersion);
  if (!order) return fail(order.error());
  if (*order <= 0) return fail(errorf("update: {} is not newer than the running {}", u.version, source_.expect.currentVersion));
  auto artifact = downloadArtifact(ctx, u, updatesDir_, fetch_, progress);
  if (!artifact) return fail(artifact.error());
  return installArtifact(ctx, u, *artifact, where_);
}

}  // namespace update
