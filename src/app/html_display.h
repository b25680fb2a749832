// The display HTML of a message as the reading pane gets it, computed once per message and remote-image
// state and kept, so a redraw does no HTML work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/html_sanitize.h"
#include "app/model.h"

namespace app {

class App;

// The sanitised HTML of m with its cid: images inlined; remote images embedded when `loaded` holds them,
// dropped otherwise. Not kept: the reading pane goes through displayHTML below.
[[nodiscard]] SanitizedHTML makeDisplayHTML(const Message& m, const RemoteImages* loaded);

// The first part of html, at most `bytes` long, cut before a tag rather than inside one and never inside a
// UTF-8 sequence: what a preview of a long message is made from.
[[nodiscard]] std::string_view htmlPrefix(std::string_view html, std::size_t bytes);

// A few recent display texts by message key. An entry is used again only while the message's HTML,
// its attachments and the set of loaded images are what it was made from. Messages with many embedded
// images make large texts: beyond the most recent one, only kBytes of them are kept.
class DisplayHTMLCache {
 public:
  static constexpr std::size_t kEntries = 8;
  static constexpr std::size_t kBytes = 64 * 1024 * 1024;

  // The display HTML of m under `key`, made now when not kept; the reference is valid until the next call.
  const SanitizedHTML& get(const MessageKey& key, const Message& m, const RemoteImages* loaded);
  // The kept display HTML of m under `key`, or null; valid until the next call.
  const SanitizedHTML* find(const MessageKey& key, const Message& m, const RemoteImages* loaded);
  // Keeps display, made from m and loaded (perhaps on a worker), under `key`.
  const SanitizedHTML& put(const MessageKey& key, const Message& m, const RemoteImages* loaded, SanitizedHTML display);

 private:
  struct Entry {
    MessageKey key;
    std::string sourceHTML;
    std::vector<std::string> attachmentStamp;
    std::vector<std::string> loadedURLs;
    bool remoteAllowed = false;
    SanitizedHTML display;
  };
  std::list<Entry> entries_;  // most recently used first
  std::uint64_t lastVersion_ = 0;
};

// The display HTML of a message shown by the reading pane, from App's cache.
[[nodiscard]] const SanitizedHTML& displayHTML(App& app, const Message& m, const RemoteImages* loaded);

}  // namespace app
