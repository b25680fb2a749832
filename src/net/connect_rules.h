// Rules that send connections for one host and port to another address, keeping the name for TLS.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Connections to host:port go to toHost:toPort instead. An empty host or a port of 0 matches any; an
// empty toHost or a toPort of 0 keeps the original. The name asked for still decides SNI, the
// certificate check and the HTTP Host header, which is how tests point real host names at local servers.
struct ConnectRule {
  std::string host;
  int port = 0;
  std::string toHost;
  int toPort = 0;
  bool operator==(const ConnectRule&) const = default;
};
using ConnectRules = std::vector<ConnectRule>;

struct HostPort {
  std::string host;
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

// Where to dial for host:port: the target of the first matching rule, else host:port itself.
// Host names are compared without regard to ASCII case.
[[nodiscard]] HostPort applyConnectRules(const ConnectRules& rules, std::string_view host, int port);

}  // namespace net
