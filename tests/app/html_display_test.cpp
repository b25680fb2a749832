// The reading pane's display HTML is made once per message and image state and rebuilt when either changes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/html_display.h"

namespace {

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "png";

app::Message message(std::uint32_t uid, std::string html) {
  app::Message m;
  m.ID = "same-id@x";  // two messages sharing an ID keep their own display
  m.AccountID = "acc";
  m.Folder = "inbox";
  m.UID = uid;
  m.HTML = std::move(html);
  return m;
}

TEST(HTMLDisplay, KeptWhileNothingChangesAndRebuiltWhenSomethingDoes) {
  app::DisplayHTMLCache cache;
  app::Message m = message(1, "<p>one</p><img src=\"cid:logo\"><img src=\"https://x.test/a.png\">");
  m.Attachments.push_back({.Filename = "logo.png", .ContentType = "image/png", .ContentID = "logo"});
  const app::MessageKey key = app::messageKey(m);

  const app::SanitizedHTML* first = &cache.get(key, m, nullptr);
  EXPECT_EQ(first->html, "<p>one</p>");
  EXPECT_EQ(&cache.get(key, m, nullptr), first);

  // The attachment's bytes arrive: the cid image appears.
  m.Attachments[0].Data = kPNG;
  EXPECT_NE(cache.get(key, m, nullptr).html.find("<img src=\"data:image/png;base64,"), std::string::npos);

  // Remote images loaded: the remote one appears too.
  const app::RemoteImages loaded = {{"https://x.test/a.png", {"image/png", kPNG}}};
  const std::string withRemote = cache.get(key, m, &loaded).html;
  EXPECT_EQ(withRemote, app::makeDisplayHTML(m, &loaded).html);
  EXPECT_NE(withRemote, cache.get(key, m, nullptr).html);

  // Another message with the same ID has its own entry.
  const app::Message other = message(2, "<p>two</p>");
  EXPECT_EQ(cache.get(app::messageKey(other), other, nullptr).html, "<p>two</p>");

  // A changed body (a loaded HTML part) is not answered from the old entry.
  m.HTML = "<p>changed</p>";
  EXPECT_EQ(cache.get(key, m, nullptr).html, "<p>changed</p>");
}

TEST(HTMLDisplay, HoldsOnlyAFewMessages) {
  app::DisplayHTMLCache cache;
  const app::Message firstMessage = message(1, "<p>1</p>");
  const app::SanitizedHTML* first = &cache.get(app::messageKey(firstMessage), firstMessage, nullptr);
  EXPECT_EQ(&cache.get(app::messageKey(firstMessage), firstMessage, nullptr), first);
  for (std::uint32_t uid = 2; uid <= app::DisplayHTMLCache::kEntries + 1; ++uid) {
    const app::Message m = message(uid, "<p>" + std::to_string(uid) + "</p>");
    EXPECT_EQ(cache.get(app::messageKey(m), m, nullptr).html, "<p>" + std::to_string(uid) + "</p>");
  }
  EXPECT_EQ(cache.get(app::messageKey(firstMessage), firstMessage, nullptr).html, "<p>1</p>");
}

TEST(HTMLDisplay, VersionsTellARebuildAndLargeTextsAreNotHoarded) {
  app::DisplayHTMLCache cache;
  // Three messages each showing an image of 20 MiB: about 27 MiB of display text apiece.
  const app::RemoteImages loaded = {{"https://x.test/big.png", {"image/png", kPNG + std::string(20 << 20, 'x')}}};
  std::vector<app::Message> messages;
  std::vector<std::uint64_t> versions;
  for (std::uint32_t uid = 1; uid <= 3; ++uid) {
    messages.push_back(message(uid, "<img src=\"https://x.test/big.png\">"));
    const app::SanitizedHTML& shown = cache.get(app::messageKey(messages.back()), messages.back(), &loaded);
    ASSERT_GT(shown.html.size(), 26U << 20);
    EXPECT_NE(shown.version, 0U);
    versions.push_back(shown.version);
  }
  EXPECT_EQ(std::set<std::uint64_t>(versions.begin(), versions.end()).size(), 3U);
  // The newest and the one before it fit in the budget and are answered as they were.
  EXPECT_EQ(cache.get(app::messageKey(messages[2]), messages[2], &loaded).version, versions[2]);
  EXPECT_EQ(cache.get(app::messageKey(messages[1]), messages[1], &loaded).version, versions[1]);
  // The oldest went: asking again rebuilds it under a new version.
  EXPECT_GT(cache.get(app::messageKey(messages[0]), messages[0], &loaded).version, versions[2]);
}

// The top of a long message: never more than asked, cut before a tag and never inside a UTF-8 sequence,
// whatever the stranger's markup looks like at the cut.
TEST(HTMLDisplay, APrefixIsCutBeforeATagAndOnACharacter) {
  struct Case {
    const char* name;
    std::string html;
    std::size_t bytes;
    std::string want;
  };
  const std::string han = "\xe4\xb8\xad";  // one three-byte character
  const std::vector<Case> cases{
      {"short enough", "<p>hi</p>", 64, "<p>hi</p>"},
      {"exactly", "<p>hi</p>", 9, "<p>hi</p>"},
      {"inside a tag", "<p>hello</p><img src=\"https://x.test/a.png\">", 30, "<p>hello</p>"},
      {"inside the first tag", "<a href=\"https://x.test/\">x</a>", 12, "<a href=\"htt"},
      {"inside a character", "<p>" + han + han + "</p>", 7, "<p>" + han},
      {"text only", std::string(100, 'x'), 10, std::string(10, 'x')},
      {"continuation bytes only", std::string(20, '\x80'), 10, ""},
      {"a tag at the very start", "<" + std::string(50, 'a'), 10, "<aaaaaaaaa"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view cut = app::htmlPrefix(c.html, c.bytes);
    EXPECT_EQ(std::string(cut), c.want);
    EXPECT_LE(cut.size(), c.bytes);
  }
}

}  // namespace
