// The allow-list sanitiser for message HTML: what the reading pane may show, referencing no resource but
// data: images, and the detection of the remote images it blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"

namespace app {

// A remote image that was downloaded: its bytes and the type the server gave (the bytes decide).
struct LoadedImage {
  std::string contentType;
  std::string data;
};
// Downloaded images by URL, the URL exactly as remoteImageURLs reports it.
using RemoteImages = std::map<std::string, LoadedImage>;

struct SanitizeInput {
  std::string_view html;
  // Attachments whose content IDs "cid:" images name; may be empty.
  const std::vector<Attachment>* attachments = nullptr;
  // Remote images that may be shown; null while remote images are blocked. A remote image that is not
  // in the map is dropped either way: the result never names a remote resource.
  const RemoteImages* loaded = nullptr;
  // Write tables with one cell per row as nested blocks, which a rich-text layout can lay out in pieces.
  bool flattenLayoutTables = false;
  // The reading pane's form also gives very long words places to break (breakLongWords).
  bool breakLongWords = false;
};

struct SanitizedHTML {
  std::string html;
  // The http(s) image URLs of the message, deduplicated, in document order: what a blocked message hides.
  std::vector<std::string> remoteImages;
  // Whether anything visible survived (text or an image); without it the plain body is shown instead.
  bool hasContent = false;
  // Set by the display cache: a number that changes whenever the display is rebuilt, so a view can tell
  // that what it shows is still current without reading the text. 0 outside the cache.
  std::uint64_t version = 0;
};

[[nodiscard]] SanitizedHTML sanitizeHTML(const SanitizeInput& input);

// Qt lays out a run of characters with no place to break in time that grows with the square of its length:
// a stranger's 500 KB "word" held the window for twelve seconds. This puts a zero-width space after every
// kLongWordRun characters of such a run; `run` carries the current run's length from one piece of text to
// the next. White space and CJK characters (which break between any two) end a run.
inline constexpr std::size_t kLongWordRun = 80;
[[nodiscard]] std::string breakLongWords(std::string_view text, std::size_t& run);

// The http(s) image URLs that sanitizeHTML blocks, from the same parse rules.
[[nodiscard]] std::vector<std::string> remoteImageURLs(std::string_view html);

// The raster image type the bytes are by their signature ("image/png", …), or empty: PNG, JPEG, GIF,
// WebP, BMP and ICO only, whatever a label says.
[[nodiscard]] std::string_view rasterImageType(std::string_view bytes);

// A URL attribute as a browser reads it: leading and trailing C0 controls and spaces removed, tabs and line
// breaks inside removed.
[[nodiscard]] std::string normalizeURL(std::string_view value);

// The style attribute's declarations that are safe to show, normalised, or empty.
[[nodiscard]] std::string filterStyle(std::string_view style);

}  // namespace app
