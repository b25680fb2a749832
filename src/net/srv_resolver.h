// DNS SRV lookups (RFC 2782) over c-ares, bounded by the caller's context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/resolver.h"

namespace net {

struct SRVRecord {
  std::string target;  // as published, without the trailing dot
  int port = 0;
  int priority = 0;
  int weight = 0;
  bool operator==(const SRVRecord&) const = default;
};

// The SRV records of "_service._proto.domain", ordered by priority (lowest first), then by weight
// (highest first). A name without records is an error ("lookup NAME: ...").
[[nodiscard]] base::Result<std::vector<SRVRecord>> lookupSRV(const base::Context& ctx, std::string_view service,
                                                             std::string_view proto, std::string_view domain,
                                                             const ResolverOptions& options = {});

}  // namespace net
