// resolveHost: IP literals without a lookup, names through ares_getaddrinfo on a channel of their own.
#include "net/resolver.h"

#include <netdb.h>

#include <cstring>
#include <optional>
#include <string>

#include "net/ares_channel.h"

namespace net {

using base::Error;
using base::errorf;
using base::fail;

namespace {

// Filled in by onAddresses while the channel runs. done is the condition the run loop waits on,
// and status and endpoints are read only after the loop has ended.
struct HostAnswer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<Endpoint> endpoints;
};

// Sets done even when result is null, which happens on a failed lookup, so the run loop still
// stops. Otherwise it copies each address node in the order c-ares returns them and then frees the
// result.
void onAddresses(void* arg, int status, int, ares_addrinfo* result) {
  auto* answer = static_cast<HostAnswer*>(arg);
  answer->done = true;
  answer->status = status;
  if (!result) return;
  for (const ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    // A node with no address is skipped, and so is one whose address would not fit in
    // Endpoint::address, rather than being copied past it.
    if (!node->ai_addr || node->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    std::memcpy(&e.address, node->ai_addr, node->ai_addrlen);
    e.length = node->ai_addrlen;
    e.family = node->ai_family;
    answer->endpoints.push_back(e);
  }
  ares_freeaddrinfo(result);
}

// The same wording the C library's resolver uses, which is what users and callers have seen so far.
std::string lookupFailure(int status) {
  // A name that does not exist gets EAI_NONAME's text, and a server that failed or timed out gets
  // EAI_AGAIN's. Any other status keeps the c-ares text.
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
    case ARES_ENONAME:
    case ARES_EBADNAME: return gai_strerror(EAI_NONAME);
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL: return gai_strerror(EAI_AGAIN);
    default: return ares_strerror(status);
  }
}

// An IP literal, answered by the C library without any lookup.
std::optional<std::vector<Endpoint>> literalAddress(const std::string& host, const std::string& service) {
  // With AI_NUMERICHOST a name makes getaddrinfo fail instead of being looked up, so nullopt means
  // the host is not a literal and goes to c-ares.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return std::nullopt;
  std::vector<Endpoint> endpoints;
  for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    std::memcpy(&e.address, ai->ai_addr, ai->ai_addrlen);
    e.length = ai->ai_addrlen;
    e.family = ai->ai_family;
    endpoints.push_back(e);
  }
  freeaddrinfo(result);
  return endpoints;
}

}  // namespace

// The context is checked before anything else, so an ended context gives its own error even for an
// IP literal.
base::Result<std::vector<Endpoint>> resolveHost(const base::Context& ctx, const std::string& host, int port,
                                                const ResolverOptions& options) {
  if (Error e = ctx.err(); e) return fail(e);
  const std::string service = std::to_string(port);
  if (auto literal = literalAddress(host, service)) return std::move(*literal);

  // Each call creates and initialises a channel of its own with the caller's name servers, and the
  // lookup answer lives in the same object.
  AresLookup<HostAnswer> lookup;
  if (Error e = lookup.channel.init(options); e) return fail(errorf("lookup {}: {}", host, e));
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_NUMERICSERV;
  ares_getaddrinfo(lookup.channel.get(), host.c_str(), service.c_str(), &hints, onAddresses, &lookup.answer);
  // When the run ends early, an ended context's error takes precedence, so a deadline reads as the
  // context's error rather than as "lookup HOST: ...".
  if (Error e = lookup.channel.run(ctx, [&] { return lookup.answer.done; }); e) {
    if (Error limit = ctx.err(); limit) return fail(limit);
    return fail(errorf("lookup {}: {}", host, e));
  }
  if (lookup.answer.status != ARES_SUCCESS) return fail(errorf("lookup {}: {}", host, lookupFailure(lookup.answer.status)));
  // A successful lookup that gave no usable address, for example because every node was skipped,
  // is reported as if the name did not exist.
  if (lookup.answer.endpoints.empty()) return fail(errorf("lookup {}: {}", host, gai_strerror(EAI_NONAME)));
  return std::move(lookup.answer.endpoints);
}

}  // namespace net
