// Reading the update source file, strictly: a wrong type anywhere means no source at all.
#include "update/source_file.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace update {

namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxPort = 65535;

// The text member name of doc: empty when absent, nothing when present but not a text.
std::optional<std::string> optionalText(const json& doc, const char* name) {
  // Telling absent (empty text) from wrong type (no value) lets an optional field be left out,
  // while a wrong type fails the whole file.
  const auto it = doc.find(name);
  if (it == doc.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool readConnectRules(const json& doc, net::ConnectRules& rules) {
  const auto list = doc.find("connectTo");
  // No "connectTo" means no rules. A present list must be an array of objects, each with all four
  // members, or the whole list fails.
  if (list == doc.end()) return true;
  if (!list->is_array()) return false;
  for (const json& r : *list) {
    if (!r.is_object()) return false;
    net::ConnectRule rule;
    for (auto [field, name] : {std::pair{&rule.host, "host"}, {&rule.toHost, "toHost"}}) {
      const auto it = r.find(name);
      if (it == r.end() || !it->is_string()) return false;
      *field = it->get<std::string>();
    }
    for (auto [field, name] : {std::pair{&rule.port, "port"}, {&rule.toPort, "toPort"}}) {
      const auto it = r.find(name);
      // Ports must be whole numbers from 0 to 65535, and that bound makes the int conversion
      // exact.
      if (it == r.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > kMaxPort) return false;
      *field = it->get<int>();
    }
    rules.push_back(std::move(rule));
  }
  return true;
}

}  // namespace

void applySourceFile(std::string_view text, Source& source) {
  // Cleared first, so every early return below leaves source with no URL and no keys, which
  // configured() then reports as ErrNoUpdateSource.
  source.manifestURL.clear();
  source.publicKeys.clear();
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  const auto url = optionalText(doc, "manifestURL");
  const auto channel = optionalText(doc, "channel");
  const auto caFile = optionalText(doc, "caFile");
  if (!url || !channel || !caFile) return;
  const auto keys = doc.find("publicKeys");
  if (keys == doc.end() || !keys->is_array()) return;
  std::vector<std::string> publicKeys;
  // Keys are only checked to be texts here. Decoding them waits for decodePublicKeys at check
  // time.
  for (const json& k : *keys) {
    if (!k.is_string()) return;
    publicKeys.push_back(k.get<std::string>());
  }
  net::ConnectRules rules;
  if (!readConnectRules(doc, rules)) return;
  source.manifestURL = *url;
  source.publicKeys = std::move(publicKeys);
  // An empty or absent channel keeps the build's own. caFile and connectTo are always replaced,
  // with empty values when absent.
  if (!channel->empty()) source.expect.channel = *channel;
  source.transport.extraCAFile = *caFile;
  source.transport.connectTo = std::move(rules);
}

}  // namespace update
