// Host name resolution over c-ares on the caller's thread, bounded by the caller's context.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace net {

struct ResolverOptions {
  // Name servers as "host:port" separated by commas; empty: the system's configuration.
  std::string servers;
};

// One address to connect to.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = 0;
};

// The addresses of host (a name or an IP literal) with the port filled in, in the order to try them.
// A name that does not resolve gives "lookup HOST: REASON"; an ended context gives its own error.
[[nodiscard]] base::Result<std::vector<Endpoint>> resolveHost(const base::Context& ctx, const std::string& host,
                                                             int port, const ResolverOptions& options = {});

}  // namespace net
