// Reading typed fields out of decoded JSON objects the way the token endpoint's answers need.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace oauth {

// A string member: absent or null leaves out empty; any other type is an error naming the key.
[[nodiscard]] base::Error readStringField(const nlohmann::json& object, std::string_view key, std::string& out);

// Parses text as JSON; an error with the parser's reason when it is not.
[[nodiscard]] base::Result<nlohmann::json> parseJSON(std::string_view text);

}  // namespace oauth
