// libcurl behind httpStream: one easy handle per hop so that every redirect is checked here before it is
// followed, a multi handle so that cancellation wakes the wait at once, and an open-socket hook that sees the
// address of every connection curl makes.
#include "net/http_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "net/curl_handles.h"

namespace net {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// A response head larger than this is no head an image or file server sends.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// --- addresses

bool inV4(std::uint32_t address, std::uint32_t network, int bits) {
  return (address >> (32 - bits)) == (network >> (32 - bits));
}

// The address is in host byte order; it is public only when it lies in none of the listed ranges.
bool publicV4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int bits;
  };
  static constexpr Range kNotPublic[] = {
      {0x00000000, 8},   // "this network", 0.0.0.0 reaches the local host
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier-grade NAT)
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local, cloud metadata services
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved and broadcast
  };
  return std::none_of(std::begin(kNotPublic), std::end(kNotPublic),
                      [a](const Range& r) { return inV4(a, r.network, r.bits); });
}

// Reads four bytes in network order into a host-order value; bytes 10, 0, 0, 1 give 0x0A000001.
std::uint32_t v4At(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// b points at the 16 address bytes in network order.
bool publicV6(const unsigned char* b) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr unsigned char kNAT64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // These carry an IPv4 address that the packets really go to.
  if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNAT64, 12) == 0) return publicV4(v4At(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return publicV4(v4At(b + 2));  // 6to4
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  // Only global unicast (2000::/3) is public; loopback, unspecified, IPv4-compatible, unique-local,
  // link-local, site-local and multicast addresses all lie outside it.
  return (b[0] & 0xe0) == 0x20;
}

// Text for error messages; a family other than IPv4 or IPv6 is named by its number.
std::string addressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return "address of family " + std::to_string(address->sa_family);
  }
  return text;
}

bool isLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return inV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr), 0x7F000000, 8);
  }
  if (address->sa_family == AF_INET6) {
    const auto* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(b, kLoopback, 16) == 0;
  }
  return false;
}

// --- one hop

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string schemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return base::asciiLower(url.substr(0, colon));
}

Error checkScheme(std::string_view url, bool httpsOnly) {
  const std::string scheme = schemeOf(url);
  if (scheme == "https" || (scheme == "http" && !httpsOnly)) return {};
  return Error(httpsOnly ? "only https is allowed" : "only http and https are allowed");
}

// The absolute URL a Location value names, read against the URL that answered; nullopt when it is no URL.
std::optional<std::string> resolveLocation(const std::string& from, const std::string& location) {
  std::unique_ptr<CURLU, decltype(curl().url_cleanup)> handle(curl().url(), curl().url_cleanup);
  if (!handle || curl().url_set(handle.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl().url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  // url_get allocates the text; it is copied and then released with curl's own free.
  if (curl().url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string url = text;
  curl().free(text);
  return url;
}

// Whether a Location value starts with a scheme ("name:"), so that its scheme is known without resolving it.
bool hasScheme(std::string_view location) {
  const std::size_t colon = location.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const auto isSchemeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  return std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar);
}

// The whole trimmed value must be digits: "  1024 " gives 1024, while "10 20", "-1" and an empty
// value give nullopt.
std::optional<std::uint64_t> parseLength(std::string_view value) {
  value = base::trimSpace(value);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || end != value.data() + value.size()) return std::nullopt;
  // A number too large for 64 bits is still a claim of more than any cap.
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// One hop's outcome: its response and, for a redirect answer, the raw Location value still to be
// resolved.
struct HopResult {
  StreamResponse response;
  std::optional<std::string> redirectTo;  // set when this hop was a redirect to follow
};

// One GET to one URL. curl's callbacks fill its fields while run drives the transfer, and finish
// turns them into a result; it must stay at one address during run because curl holds this as
// callback data.
class Hop final {
 public:
  Hop(std::string url, const StreamOptions& options, const StreamReceiver& receiver)
      : url_(std::move(url)), options_(options), receiver_(receiver) {}

  base::Result<HopResult> run(const base::Context& ctx) {
    EasyHandle easy(curl().easy_init());
    MultiHandle multi(curl().multi_init());
    if (!easy || !multi) return fail(Error("http: cannot create a transfer"));
    // Kept so that endOfHead can ask curl for the status from inside the header callback.
    easy_ = easy.get();
    if (Error e = configure(); e) return fail(e);
    CURLM* rawMulti = multi.get();
    // curl gives up its wake-up pipe silently when it has no descriptors for it; one wake-up now tells.
    if (curl().multi_wakeup(rawMulti) != CURLM_OK) return fail(Error("http: cancellation wake-up unavailable"));
    auto subscription = ctx.onCancel([rawMulti] { curl().multi_wakeup(rawMulti); });
    if (CURLMcode rc = curl().multi_add_handle(rawMulti, easy_); rc != CURLM_OK) {
      return fail(failure(curl().multi_strerror(rc)));
    }
    std::optional<CURLcode> result;
    std::string stall = "transfer ended without a result";
    while (!result) {
      // A finished context only breaks the loop; the check after the handle is removed reports its
      // error.
      if (ctx.done()) break;
      int running = 0;
      if (CURLMcode rc = curl().multi_perform(rawMulti, &running); rc != CURLM_OK) {
        stall = curl().multi_strerror(rc);
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl().multi_info_read(rawMulti, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      // A DONE result or nothing left running ends the loop; otherwise the poll waits for
      // activity, a wake-up or the deadline.
      if (result || running == 0) break;
      curl().multi_poll(rawMulti, nullptr, 0, waitMillis(ctx), nullptr);
    }
    curl().multi_remove_handle(rawMulti, easy_);
    if (Error e = ctx.err(); e) return fail(e);
    if (!result) return fail(failure(stall));
    return finish(*result);
  }

 private:
  // A deadline ends the wait just after it: 250.4 ms left gives 251, a passed deadline gives 0,
  // and no deadline gives one second.
  static int waitMillis(const base::Context& ctx) {
    const auto left = ctx.remaining();
    if (!left) return 1000;
    return static_cast<int>(std::clamp<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*left).count() + 1, 0, 1000));
  }

  Error failure(std::string_view reason) const { return errorf("GET {}: {}", url_, reason); }

  // Order matters. A head over the limit and every deliberate stop make curl report a write error,
  // so those flags are read before curl's result; a refused address surfaces as
  // CURLE_COULDNT_CONNECT and is named instead.
  base::Result<HopResult> finish(CURLcode result) {
    if (headTooLarge_) return fail(failure("response head too large"));
    if (result != CURLE_OK && !stopped_) {
      if (!refusedAddress_.empty() && result == CURLE_COULDNT_CONNECT) {
        return fail(failure("address " + refusedAddress_ + " is not allowed"));
      }
      return fail(failure(errorBuffer_[0] ? errorBuffer_ : curl().easy_strerror(result)));
    }
    if (!headDone_) return fail(failure("connection closed before the end of the response head"));
    HopResult hop;
    hop.response.head = std::move(head_);
    hop.response.bytes = bytes_;
    hop.response.end = end_;
    // The raw Location value; httpStream checks and resolves it against this hop's URL.
    if (redirect_) hop.redirectTo = hop.response.head.header("Location");
    return hop;
  }

  Error configure() {
    CURL* h = easy_;
    curl().easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl itself refuses any other scheme, for the first URL as for later ones.
    curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.httpsOnly ? "https" : "http,https");
    curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy would resolve and dial for us, out of the address rule's sight.
    curl().easy_setopt(h, CURLOPT_PROXY, "");
    // "*" also turns off proxies that curl would take from the environment.
    curl().easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl().easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Static members serve as C callbacks and get this back as their data pointer.
    curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::onBody);
    curl().easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::onHeaderLine);
    curl().easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Hop::openSocket);
    curl().easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
    if (!options_.userAgent.empty()) curl().easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
    addTrustAnchors(h, &options_.extraCAFile);
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : options_.headers) {
      // Stricter than a header's syntax needs: empty names and names with spaces are refused as
      // well as CR, LF and colons; the list built so far is freed before failing.
      if (name.empty() || name.find_first_of("\r\n: ") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        curl().slist_free_all(headers);
        return errorf("http: invalid header {}", base::quoted(name));
      }
      headers = curl().slist_append(headers, (name + ": " + value).c_str());
    }
    headers_.reset(headers);
    // With no headers the option is left unset and curl sends its own defaults only.
    if (headers_) curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
    // Kept as a member because curl uses the list for the whole transfer.
    connectTo_ = applyConnectTo(h, options_.connectTo);
    return {};
  }

  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(self);
    // Only sockets for connections are checked, every address curl tries among them. Refusing
    // returns CURL_SOCKET_BAD, which curl reports as a failed connection; the last refused address
    // is kept for finish.
    if (purpose == CURLSOCKTYPE_IPCXN && hop->options_.allowAddress && !hop->options_.allowAddress(&address->addr)) {
      hop->refusedAddress_ = addressText(&address->addr);
      return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program this process later executes.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    const std::size_t n = size * count;
    // Returning 0 instead of the line's length makes curl abort the transfer.
    return hop->headerLine(std::string_view(data, n)) ? n : 0;
  }

  bool headerLine(std::string_view line) {
    // Only the last head survives: a 100 Continue head and its lines are dropped here.
    if (line.starts_with("HTTP/")) {  // a new response (after an informational one)
      head_ = {};
      headBytes_ = 0;
      headDone_ = false;
      return true;
    }
    if (headDone_) return true;  // trailers
    // Counts every line after the status line, the blank line included; with the 64 KiB limit, the
    // line that takes the total to 65537 bytes fails the hop.
    headBytes_ += line.size();
    if (headBytes_ > kMaxHeadBytes) {
      headTooLarge_ = true;
      return false;
    }
    if (line == "\r\n" || line == "\n") return endOfHead();
    const std::size_t colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) return true;
    // Names and values are trimmed; repeated names stay in arrival order, and header() returns the
    // first.
    head_.headers.emplace_back(std::string(base::trimSpace(line.substr(0, colon))),
                               std::string(base::trimSpace(line.substr(colon + 1))));
    return true;
  }

  // Runs at the blank line ending a head, when curl already knows the status. It settles whether
  // the hop is a redirect, applies the cap to a declared length and asks the receiver whether to
  // go on.
  bool endOfHead() {
    long status = 0;
    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // informational: the real head follows
    if (status < 100 || status > 999) return true;     // reported as an error by finish()
    headDone_ = true;
    head_.status = static_cast<int>(status);
    head_.url = url_;
    // A redirect with a target skips the length check and the receiver, so onHead never sees a
    // redirect's head.
    if (isRedirect(head_.status) && !head_.header("Location").empty()) {
      redirect_ = true;
      return true;
    }
    if (const std::string length = head_.header("Content-Length"); !length.empty()) {
      // An unreadable length leaves contentLength empty, so only the byte count in body() can
      // reach the cap.
      head_.contentLength = parseLength(length);
    }
    // Example: cap 1000 and Content-Length 5000 stop the hop before any body and before onHead;
    // the result is a success with end Cap and 0 bytes.
    if (options_.maxBytes != 0 && head_.contentLength && *head_.contentLength > options_.maxBytes) {
      return stop(BodyEnd::Cap);
    }
    // A receiver refusing the head ends the hop with end Receiver, still as a success.
    if (receiver_.onHead && !receiver_.onHead(head_)) return stop(BodyEnd::Receiver);
    return true;
  }

  // Records why the hop ended and returns false so the calling callback aborts curl; stopped_
  // tells finish that curl's resulting error is expected.
  bool stop(BodyEnd end) {
    end_ = end;
    stopped_ = true;
    return false;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    const std::size_t n = size * count;
    // CURL_WRITEFUNC_ERROR makes curl abort the transfer.
    return hop->body(std::string_view(data, n)) ? n : CURL_WRITEFUNC_ERROR;
  }

  bool body(std::string_view piece) {
    // A redirect's own body is never wanted.
    if (redirect_) {
      // end_ stays as it is, and finish returns the hop with its redirect target.
      stopped_ = true;
      return false;
    }
    std::size_t room = piece.size();
    // Room is what the cap still allows. Example: cap 10, 8 bytes so far, a 5-byte piece: room is
    // 2, those 2 bytes go to onChunk, then the hop stops with end Cap. A piece that fills the cap
    // exactly is accepted; Cap follows only if more bytes arrive.
    if (options_.maxBytes != 0) room = static_cast<std::size_t>(std::min<std::uint64_t>(options_.maxBytes - bytes_, piece.size()));
    if (room > 0) {
      bytes_ += room;
      if (receiver_.onChunk && !receiver_.onChunk(piece.substr(0, room))) return stop(BodyEnd::Receiver);
    }
    if (room < piece.size()) return stop(BodyEnd::Cap);
    return true;
  }

  std::string url_;
  const StreamOptions& options_;
  const StreamReceiver& receiver_;
  // Borrowed from run's handle and valid only while run executes.
  CURL* easy_ = nullptr;
  StreamHead head_;
  std::size_t headBytes_ = 0;
  bool headDone_ = false;
  bool headTooLarge_ = false;
  bool redirect_ = false;
  // Set only when this code ended the transfer itself: cap, receiver or redirect body.
  bool stopped_ = false;
  std::uint64_t bytes_ = 0;
  // Stays Complete unless stop() records a cap or a receiver's refusal.
  BodyEnd end_ = BodyEnd::Complete;
  std::string refusedAddress_;
  // Zeroed, so a non-zero first byte means curl wrote a message for the failure.
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  SlistHandle headers_;
  SlistHandle connectTo_;
};

}  // namespace

// Families other than IPv4 and IPv6 are never public.
bool isPublicAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return publicV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) return publicV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return false;
}

AddressRule publicAddressesOnly() { return [](const sockaddr* a) { return isPublicAddress(a); }; }

AddressRule publicOrLoopbackAddresses() {
  return [](const sockaddr* a) { return isPublicAddress(a) || isLoopback(a); };
}

// Case-insensitive, first match; a missing header and an empty value both give an empty string.
std::string StreamHead::header(std::string_view name) const {
  const std::string wanted = base::asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (base::asciiLower(key) == wanted) return value;
  }
  return {};
}

// Checks the scheme, runs hop after hop with the same options and receiver, and checks each
// redirect target before following it. onHead and onChunk only ever hear from the final hop,
// because redirect heads are not passed on and redirect bodies are refused.
base::Result<StreamResponse> httpStream(const base::Context& parent, const std::string& url,
                                        const StreamOptions& options, const StreamReceiver& receiver) {
  if (auto loaded = curlLibrary(); !loaded) return fail(loaded.error());
  // One context spans all hops, so the timeout bounds the whole redirect chain.
  const base::Context ctx = options.timeout.count() > 0 ? parent.withTimeout(options.timeout) : parent;
  std::string current = url;
  // The first URL is checked before any connection is made.
  if (Error e = checkScheme(current, options.httpsOnly); e) return fail(errorf("GET {}: {}", current, e));
  for (int redirects = 0;; ++redirects) {
    BASE_TRY(HopResult hop, Hop(current, options, receiver).run(ctx));
    if (!hop.redirectTo) return std::move(hop.response);
    // redirects counts the redirects already followed, so at most maxRedirects are followed: with
    // 2, the third redirect answer fails, and with 0 any redirect fails rather than being
    // returned.
    if (redirects >= options.maxRedirects) {
      return fail(errorf("GET {}: stopped after {} redirects", current, options.maxRedirects));
    }
    const std::string& location = *hop.redirectTo;
    // A target that names its scheme is judged on that scheme before resolution; a relative target
    // goes straight to resolution.
    if (hasScheme(location)) {
      if (Error e = checkScheme(location, options.httpsOnly); e) {
        return fail(errorf("GET {}: redirect to {}: {}", current, location, e));
      }
    }
    std::optional<std::string> next = resolveLocation(current, location);
    if (!next) return fail(errorf("GET {}: redirect to an unusable location {}", current, base::quoted(location)));
    // Checked again after resolution, since a relative target such as "//host/x" takes its scheme
    // from the current URL.
    if (Error e = checkScheme(*next, options.httpsOnly); e) {
      return fail(errorf("GET {}: redirect to {}: {}", current, *next, e));
    }
    // The next hop reports this URL as the one that answered.
    current = std::move(*next);
  }
}

}  // namespace net
