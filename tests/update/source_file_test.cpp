// Tests for the update source file: every field read when it is well formed, no source at all when any
// part of it is not.
#include "update/source_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// A build's own source, which a source file replaces.
update::Source builtIn() {
  // The built-in source has no CA file and no connect rules, and its channel is stable.
  update::Source s;
  s.manifestURL = "https://built-in.example/manifest.json";
  s.publicKeys = {"built-in-key"};
  s.expect.channel = "stable";
  return s;
}

json validFile() {
  // Every field is filled, so a field that was not applied would show.
  return {{"manifestURL", "https://updates.test/f/m.json"},
          {"publicKeys", {"key-a", "key-b"}},
          {"channel", "beta"},
          {"caFile", "/tmp/ca.crt"},
          {"connectTo", {{{"host", "updates.test"}, {"port", 443}, {"toHost", "127.0.0.1"}, {"toPort", 40443}}}}};
}

TEST(UpdateSourceFile, AWellFormedFileReplacesTheBuiltInSource) {
  update::Source s = builtIn();
  update::applySourceFile(validFile().dump(), s);
  EXPECT_EQ(s.manifestURL, "https://updates.test/f/m.json");
  EXPECT_EQ(s.publicKeys, (std::vector<std::string>{"key-a", "key-b"}));
  EXPECT_EQ(s.expect.channel, "beta");
  EXPECT_EQ(s.transport.extraCAFile, "/tmp/ca.crt");
  EXPECT_EQ(s.transport.connectTo,
            (net::ConnectRules{{.host = "updates.test", .port = 443, .toHost = "127.0.0.1", .toPort = 40443}}));
}

TEST(UpdateSourceFile, OptionalFieldsMayBeLeftOut) {
  update::Source s = builtIn();
  // URL and keys are replaced, but the absent channel keeps the built-in "stable".
  update::applySourceFile(R"({"manifestURL": "https://u.test/m.json", "publicKeys": ["k"]})", s);
  EXPECT_EQ(s.manifestURL, "https://u.test/m.json");
  EXPECT_EQ(s.publicKeys, std::vector<std::string>{"k"});
  EXPECT_EQ(s.expect.channel, "stable");
  EXPECT_TRUE(s.transport.extraCAFile.empty());
  EXPECT_TRUE(s.transport.connectTo.empty());
}

TEST(UpdateSourceFile, AnythingMalformedLeavesNoSource) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Values are replaced by JSON pointer, so a nested item such as one rule's port can be changed
  // alone.
  const auto with = [](const char* pointer, json value) {
    json doc = validFile();
    doc[json::json_pointer(pointer)] = std::move(value);
    return doc.dump();
  };
  // Removes a top-level key only.
  const auto without = [](const char* key) {
    json doc = validFile();
    doc.erase(key);
    return doc.dump();
  };
  const std::vector<Case> cases = {
      {"not JSON", "manifestURL=https://x"},
      {"empty file", ""},
      {"an array", "[]"},
      {"no keys", without("publicKeys")},
      {"keys not a list", with("/publicKeys", "key-a")},
      {"a key not a text", with("/publicKeys/1", 7)},
      {"URL not a text", with("/manifestURL", json::array({"https://x"}))},
      {"channel not a text", with("/channel", true)},
      {"CA file not a text", with("/caFile", 1)},
      {"connectTo not a list", with("/connectTo", json::object())},
      {"a rule not an object", with("/connectTo/0", "updates.test:443")},
      {"rule without toHost", [] {
         // Removing a key inside a rule is not a top-level erase, hence this lambda, which is
         // called on the spot.
         json doc = validFile();
         doc["connectTo"][0].erase("toHost");
         return doc.dump();
       }()},
      {"port as text", with("/connectTo/0/port", "443")},
      {"negative port", with("/connectTo/0/port", -1)},
      {"port past 65535", with("/connectTo/0/toPort", 65536)},
      {"port far past int", with("/connectTo/0/toPort", 4294967297ull)},
      {"fractional port", with("/connectTo/0/port", 443.5)},
      {"host not a text", with("/connectTo/0/host", nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the built-in source and must end with URL, keys and rules all empty. A
    // bad file leaves nothing, not the built-in values.
    update::Source s = builtIn();
    update::applySourceFile(c.text, s);
    EXPECT_TRUE(s.manifestURL.empty());
    EXPECT_TRUE(s.publicKeys.empty());
    EXPECT_TRUE(s.transport.connectTo.empty());
  }
}

}  // namespace
