// Builds and keeps the display HTML of messages.
#include "app/html_display.h"

#include <iterator>

#include "app/app.h"

namespace app {

namespace {

// What of the attachments can change the display: which content IDs carry which bytes. The size and a
// cheap prefix stand for the bytes; attachments arrive whole, so a change shows in them.
std::vector<std::string> attachmentStamp(const std::vector<Attachment>& attachments) {
  // Only attachments with a content ID can be referenced through cid:, so only they are stamped.
  // The stamps are compared as a vector, so attachment order counts. substr stops at the data's
  // end when it is shorter than 64 bytes.
  std::vector<std::string> stamp;
  for (const Attachment& a : attachments) {
    if (a.ContentID.empty()) continue;
    stamp.push_back(a.ContentID + '\n' + a.ContentType + '\n' + std::to_string(a.Data.size()) + '\n' +
                    std::string(a.Data.substr(0, 64)));
  }
  return stamp;
}

std::vector<std::string> loadedURLs(const RemoteImages* loaded) {
  std::vector<std::string> urls;
  if (loaded == nullptr) return urls;
  // A null set and an empty set give the same empty list; the entry's remoteAllowed flag tells
  // them apart.
  for (const auto& [url, image] : *loaded) urls.push_back(url + '\n' + std::to_string(image.data.size()));
  return urls;
}

}  // namespace

// Example: "<p>abc</p>def" with bytes 12 first steps back off any continuation byte. rfind then
// finds the '<' at 6, giving "<p>abc". A '<' at position 0 is ignored, so the cut stays where it
// was.
std::string_view htmlPrefix(std::string_view html, std::size_t bytes) {
  if (html.size() <= bytes) return html;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;
  if (const std::size_t tag = html.rfind('<', cut); tag != std::string_view::npos && tag > 0) cut = tag;
  return html.substr(0, cut);
}

SanitizedHTML makeDisplayHTML(const Message& m, const RemoteImages* loaded) {
  return sanitizeHTML({.html = m.HTML, .attachments = &m.Attachments, .loaded = loaded, .flattenLayoutTables = true,
                       .breakLongWords = true});
}

const SanitizedHTML& DisplayHTMLCache::get(const MessageKey& key, const Message& m, const RemoteImages* loaded) {
  if (const SanitizedHTML* kept = find(key, m, loaded)) return *kept;
  return put(key, m, loaded, makeDisplayHTML(m, loaded));
}

const SanitizedHTML* DisplayHTMLCache::find(const MessageKey& key, const Message& m, const RemoteImages* loaded) {
  // Keys are unique in the list because put erases before inserting. On a stale entry find returns
  // null and leaves it for put to replace. A hit moves to the front as most recently used.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    if (it->remoteAllowed == (loaded != nullptr) && it->sourceHTML == m.HTML &&
        it->attachmentStamp == attachmentStamp(m.Attachments) && it->loadedURLs == loadedURLs(loaded)) {
      entries_.splice(entries_.begin(), entries_, it);
      return &entries_.front().display;
    }
    return nullptr;
  }
  return nullptr;
}

const SanitizedHTML& DisplayHTMLCache::put(const MessageKey& key, const Message& m, const RemoteImages* loaded,
                                           SanitizedHTML display) {
  std::erase_if(entries_, [&key](const Entry& e) { return e.key == key; });
  entries_.push_front(Entry{key, m.HTML, attachmentStamp(m.Attachments), loadedURLs(loaded), loaded != nullptr,
                            std::move(display)});
  // Each stored display gets a new version, so a rebuild for the same key is distinguishable from
  // the previous one.
  entries_.front().display.version = ++lastVersion_;
  // The newest entry always stays; older ones go while there are too many or they hold too much.
  std::size_t bytes = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    bytes += it->sourceHTML.size() + it->display.html.size();
    // bytes keeps counting entries already erased, so once the running total passes kBytes every
    // later entry goes. Positions 0 to 7 are the most kept.
    const bool keep = it == entries_.begin() || (bytes <= kBytes && std::distance(entries_.begin(), it) < static_cast<std::ptrdiff_t>(kEntries));
    it = keep ? std::next(it) : entries_.erase(it);
  }
  return entries_.front().display;
}

const SanitizedHTML& displayHTML(App& app, const Message& m, const RemoteImages* loaded) {
  return app.displayCache.get(app.keyOf(m), m, loaded);
}

}  // namespace app
