// Typed JSON field reading shared by the token answer and the ID token claims.
#include "oauth/json_fields.h"

namespace oauth {

base::Error readStringField(const nlohmann::json& object, std::string_view key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return base::errorf("json: cannot read {} into string field {}", it->type_name(), key);
  out = it->get<std::string>();
  return {};
}

base::Result<nlohmann::json> parseJSON(std::string_view text) {
  // The library's own messages quote the text around the fault, which in a token answer is a token:
  // only the position is reported.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return base::fail(base::errorf("json: syntax error at byte {}", e.byte));
  } catch (const nlohmann::json::exception&) {
    return base::fail(base::Error("json: invalid document"));
  }
}

}  // namespace oauth
