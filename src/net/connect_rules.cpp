// Matching of connection rules.
#include "net/connect_rules.h"

#include "base/text.h"

namespace net {

HostPort applyConnectRules(const ConnectRules& rules, std::string_view host, int port) {
  const std::string lowerHost = base::asciiLower(host);
  for (const ConnectRule& rule : rules) {
    if (!rule.host.empty() && base::asciiLower(rule.host) != lowerHost) continue;
    if (rule.port != 0 && rule.port != port) continue;
    return HostPort{rule.toHost.empty() ? std::string(host) : rule.toHost, rule.toPort == 0 ? port : rule.toPort};
  }
  return HostPort{std::string(host), port};
}

}  // namespace net
