// Remote images against the HTTPS fixture server: a hostile table of redirects, lying types, SVG and sizes at
// the caps, the per-message budget, slow servers, and the load of a shown message end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/app.h"
#include "app/remote_images.h"
#include "integration/send_env.h"
#include "base/base64.h"
#include "support/fake_shell.h"

namespace {

using namespace std::chrono_literals;

// Sizes are built from this to sit on either side of the caps the table expects: 5 * kMiB (5242880
// bytes) is embedded and 5242881 is not, and the budget test uses images of 4.5 MiB.
constexpr std::size_t kMiB = 1024 * 1024;

// Every image host reaches the fixture server on 127.0.0.1, which only the test seam lets through.
app::RemoteImageNetwork fixtureNetwork() {
  // Loopback must be allowed alongside public addresses, because every connection goes to
  // 127.0.0.1. connectTo sends port 443 to the fixture's HTTPS port there, and the extra CA file
  // lets the fixture's certificate verify.
  app::RemoteImageNetwork n;
  n.allowAddress = net::publicOrLoopbackAddresses();
  n.connectTo = {{"", 443, "127.0.0.1", sendenv::env().httpsPort}};
  n.extraCAFile = sendenv::env().caFile;
  return n;
}

// The path after /img/ selects the fixture case whose result the tests expect. For example,
// size/100/small.png is a 100-byte image and hops/6/six.png goes through six redirects.
std::string img(const std::string& name) { return "https://images.test/img/" + name; }

// A fixed paragraph comes first, then one img tag per URL. When no image loads, sanitizing leaves
// only "<p>news</p>".
std::string htmlWith(const std::vector<std::string>& urls) {
  std::string html = "<p>news</p>";
  for (const std::string& url : urls) html += "<img src=\"" + url + "\">";
  return html;
}

// By default each call gets a fresh fixture network and a 60-second context, and no attachments
// are passed.
app::RemoteImages fetch(const std::vector<std::string>& urls, const app::RemoteImageNetwork& network = fixtureNetwork(),
                        base::Context ctx = base::Context().withTimeout(60s)) {
  return app::fetchRemoteImages(ctx, htmlWith(urls), {}, network);
}

// The paths the fixture server was asked for under images.test, one "GET images.test /path" per line.
std::string requestsSeen() {
  net::HTTPRequest request;
  request.url = "https://control.test/requests?domain=images.test";
  // This asks the control host for its request log, filtered to images.test. On failure it records
  // a failed expectation and returns an empty string.
  auto response = net::httpDo(base::Context().withTimeout(20s), request, sendenv::httpOptions());
  EXPECT_TRUE(response.has_value());
  return response ? response->body : "";
}

TEST(RemoteImagesIntegration, HostileImageTable) {
  struct Case {
    std::string name;
    bool embedded;
  };
  // Each case pairs a fixture path with whether exactly one image should be embedded. For example,
  // hops/5 is kept and hops/6 is dropped, and png-as-html is kept because the bytes are a PNG
  // whatever the header says.
  const Case cases[] = {
      {"size/100/small.png", true},
      {"size/" + std::to_string(5 * kMiB - 1) + "/under.png", true},
      {"size/" + std::to_string(5 * kMiB) + "/exact.png", true},
      {"size/" + std::to_string(5 * kMiB + 1) + "/over.png", false},
      {"hops/5/five.png", true},
      {"hops/6/six.png", false},
      {"loop", false},
      {"to-file", false},
      {"to-ftp", false},
      {"to-javascript", false},
      {"to-private", false},
      {"lying.png", false},
      {"png-as-html", true},
      {"IMAGE-PNG", true},
      {"svg", false},
      {"svg-as-png", false},
      {"huge-length", false},
      {"status/304", false},
      {"status/203", false},
      {"status/404", false},
      {"missing.png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const app::RemoteImages got = fetch({img(c.name)});
    // SCOPED_TRACE names the case in the failure. ASSERT ends the whole test at the first case
    // that fails.
    ASSERT_EQ(got.size(), c.embedded ? 1U : 0U);
    if (!c.embedded) continue;
    // Results are keyed by URL. With one URL fetched, begin() is that image.
    const app::LoadedImage& image = got.begin()->second;
    // The type comes from the bytes, whatever the server said.
    EXPECT_EQ(image.contentType, "image/png");
    // The loaded map is what turns the remote src into a data URI. No trace of images.test may
    // remain in the shown HTML.
    const app::SanitizedHTML shown =
        app::sanitizeHTML({.html = htmlWith({img(c.name)}), .attachments = nullptr, .loaded = &got});
    EXPECT_NE(shown.html.find("<img src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_EQ(shown.html.find("images.test"), std::string::npos);
  }
}

TEST(RemoteImagesIntegration, NothingOfASkippedImageReachesTheDisplay) {
  // This list mixes SVG, SVG under a PNG name, a lying type and a redirect to file. None of them
  // is fetched, and all of their img tags are removed.
  const std::vector<std::string> urls = {img("svg"), img("svg-as-png"), img("lying.png"), img("to-file")};
  const app::RemoteImages got = fetch(urls);
  EXPECT_TRUE(got.empty());
  const std::string html = app::sanitizeHTML({.html = htmlWith(urls), .attachments = nullptr, .loaded = &got}).html;
  EXPECT_EQ(html, "<p>news</p>");
}

TEST(RemoteImagesIntegration, TheMessageBudgetSkipsWhatNoLongerFitsAndKeepsGoing) {
  // The value is 4718592 bytes. Four images take 18 MiB, and a fifth would reach 22.5 MiB against
  // the 20 MiB budget, so it is skipped. The 200-byte image after it still fits.
  const std::string big = std::to_string(4 * kMiB + kMiB / 2);
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(img("size/" + big + "/big" + std::to_string(i) + ".png"));
  // The process ID makes this path unique, so requests from earlier runs in the server's log don't
  // count.
  const std::string after = "size/200/after-" + std::to_string(::getpid()) + ".png";
  urls.push_back(img(after));
  urls.push_back(img(after));  // the same URL is fetched once
  const app::RemoteImages got = fetch(urls);
  // Four fit in 20 MiB (18 MiB); the fifth would pass it and is stopped at what is left; a small one still fits.
  EXPECT_EQ(got.size(), 5U);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(got.contains(urls[static_cast<std::size_t>(i)])) << i;
  EXPECT_FALSE(got.contains(urls[4]));
  EXPECT_TRUE(got.contains(urls[5]));
  std::size_t total = 0;
  for (const auto& [url, image] : got) total += image.data.size();
  EXPECT_LE(total, 20 * kMiB);
  const std::string seen = requestsSeen();
  std::size_t asked = 0;
  // This counts every occurrence of the unique path in the log, searching again from one character
  // past each hit. Exactly one request is expected.
  for (std::size_t at = seen.find(after); at != std::string::npos; at = seen.find(after, at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 1U) << seen;
}

TEST(RemoteImagesIntegration, ASlowServerCostsItsOwnImageOnly) {
  app::RemoteImageNetwork network = fixtureNetwork();
  // Only the trickling response exceeds the one-second per-request limit. The fast image after it
  // still loads.
  network.limits.perRequest = 1s;
  const app::RemoteImages got = fetch({img("trickle"), img("size/300/fast.png")}, network);
  EXPECT_FALSE(got.contains(img("trickle")));
  EXPECT_TRUE(got.contains(img("size/300/fast.png")));

  // The load's own limit keeps what came before it ran out.
  const app::RemoteImages partial =
      fetch({img("size/301/first.png"), img("trickle"), img("size/302/never.png")}, fixtureNetwork(),
            base::Context().withTimeout(2s));
  EXPECT_TRUE(partial.contains(img("size/301/first.png")));
  EXPECT_FALSE(partial.contains(img("trickle")));
  EXPECT_FALSE(partial.contains(img("size/302/never.png")));
}

TEST(RemoteImagesIntegration, TheProductionRuleNeverAsksTheLocalServer) {
  app::RemoteImageNetwork network = fixtureNetwork();
  network.allowAddress = net::publicAddressesOnly();
  const std::string marker = "size/123/refused-" + std::to_string(::getpid()) + ".png";
  EXPECT_TRUE(fetch({img(marker)}, network).empty());
  EXPECT_EQ(requestsSeen().find(marker), std::string::npos);
}

TEST(RemoteImagesIntegration, AShownMessageEmbedsItsImagesEndToEnd) {
  testing_support::FakeShell shell;
  auto a = app::newApp(shell, false);
  a->setup.reset();
  app::Account account;
  account.ID = "acc";
  a->accounts = {account};
  a->activeAccount = "acc";
  a->remoteImageNetwork = fixtureNetwork();
  a->autoLoadImages = true;
  app::Message m;
  m.ID = "news@x";
  m.AccountID = "acc";
  m.Folder = "inbox";
  m.UID = 9;
  // This markup has an unquoted uppercase IMG reached after two redirects, an SVG, and a
  // plain-http private address. Only the logo is expected to survive.
  m.HTML = "<table><tr><td><IMG SRC=https://images.test/img/hops/2/logo.png width=10>"
           "<img src='https://images.test/img/svg'><img src=\"http://10.0.0.1/x.png\"></td></tr></table>";
  EXPECT_EQ(a->remoteImageState(m), app::App::RemoteImageState::Blocked);

  // The load runs as shell work. runWorkers performs the fetch and drain delivers its result, and
  // only then does the state become Shown.
  a->autoLoadRemoteImages(m);
  shell.runWorkers();
  shell.drain();
  EXPECT_EQ(a->status, "已显示远程图片");
  EXPECT_EQ(a->remoteImageState(m), app::App::RemoteImageState::Shown);
  const std::string html = a->displayHTMLFor(m).html;
  // The one-column table is shown as blocks.
  EXPECT_EQ(html, "<div><div><img src=\"data:image/png;base64," +
                      base::base64Encode(a->remoteImages.begin()->second->begin()->second.data) +
                      "\" width=\"10\"></div></div>");
}

}  // namespace
