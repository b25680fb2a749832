// Helpers of the shared mail records.
#include "mail/messages.h"

#include "base/text.h"

namespace mail {

std::string BodyStructure::param(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace mail
