// Remote images on the deterministic shell against a scripted local image server: loads keyed by message key,
// the shown and failed states with their status texts, the automatic load's conditions, and the address rule
// that keeps a message's requests out of the user's own network.
#include <gtest/gtest.h>

#include <atomic>

#include "app/app.h"
#include "net/fake_server.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeServer;
using testing_support::FakeShell;
using testing_support::Peer;
using State = app::App::RemoteImageState;

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0\x90wS\xde", 33);

// Answers "/png" with a PNG labelled as a web page, "/html" with a web page labelled as a PNG, anything else 404.
void imageServer(Peer& p) {
  const std::string requestLine = p.readLine();
  for (std::string line = p.readLine(); !line.empty() && line != "\r\n"; line = p.readLine()) {
  }
  auto reply = [&p](const std::string& status, const std::string& type, const std::string& body) {
    p.write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
  };
  if (requestLine.starts_with("GET /png ")) return reply("200 OK", "text/html", kPNG);
  if (requestLine.starts_with("GET /html ")) return reply("200 OK", "image/png", "<html><script>x()</script></html>");
  reply("404 Not Found", "text/plain", "");
}

class AppImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->setup.reset();
    app::Account account;
    account.ID = "a";
    account.Email = "a@example.com";
    app_->accounts = {account};
    app_->activeAccount = "a";
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
    // The server listens on 127.0.0.1, which only this seam lets through.
    app_->remoteImageNetwork.allowAddress = net::publicOrLoopbackAddresses();
  }

  app::Message message(std::uint32_t uid, const std::string& path, const std::string& id = "same@x") {
    app::Message m;
    m.ID = id;
    m.AccountID = "a";
    m.Folder = "inbox";
    m.UID = uid;
    m.HTML = "<p>hello</p><IMG SRC=" + url(path) + " alt=x>";
    return m;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }

  void settle() {
    shell_.runWorkers();
    shell_.drain();
  }

  FakeServer server_{imageServer};
  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

TEST_F(AppImagesTest, ALoadEmbedsTheImagesOfThatMessageOnly) {
  // Two messages sharing an ID: allowing one shows nothing of the other's.
  const app::Message shown = message(1, "/png");
  const app::Message other = message(2, "/png");
  EXPECT_EQ(app_->remoteImageState(shown), State::Blocked);
  EXPECT_EQ(app_->displayHTMLFor(shown).html, "<p>hello</p>");

  app_->loadRemoteImages(shown);
  EXPECT_EQ(app_->remoteImageState(shown), State::Loading);
  app_->loadRemoteImages(shown);  // one load per message at a time
  EXPECT_EQ(shell_.pendingWorkers(), 1U);
  settle();

  EXPECT_EQ(app_->remoteImageState(shown), State::Shown);
  EXPECT_EQ(app_->status, "已显示远程图片");
  const std::string html = app_->displayHTMLFor(shown).html;
  EXPECT_NE(html.find("<img src=\"data:image/png;base64,"), std::string::npos) << html;
  EXPECT_EQ(html.find("http"), std::string::npos) << html;
  EXPECT_EQ(app_->remoteImageState(other), State::Blocked);
  EXPECT_EQ(app_->displayHTMLFor(other).html, "<p>hello</p>");
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(AppImagesTest, ALoadThatGetsNoImageFailsOnceAndWaitsForTheUser) {
  app_->autoLoadImages = true;
  const app::Message m = message(1, "/html");
  app_->autoLoadRemoteImages(m);
  settle();
  EXPECT_EQ(app_->remoteImageState(m), State::Failed);
  EXPECT_EQ(app_->status, "远程图片加载失败");
  EXPECT_EQ(app_->displayHTMLFor(m).html, "<p>hello</p>");

  // Redraws do not try again by themselves; the retry button does.
  app_->autoLoadRemoteImages(m);
  EXPECT_EQ(shell_.pendingWorkers(), 0U);
  app_->loadRemoteImages(m);
  EXPECT_EQ(app_->remoteImageState(m), State::Loading);
  EXPECT_FALSE(app_->remoteFailed.contains(app_->keyOf(m)));
  settle();
  EXPECT_EQ(app_->remoteImageState(m), State::Failed);
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(AppImagesTest, TheAutomaticLoadStartsOnlyWhenEverythingAllowsIt) {
  struct Case {
    const char* name;
    std::function<void(app::App&, app::Message&)> arrange;
    bool starts;
  };
  const Case cases[] = {
      {"allowed", [](app::App&, app::Message&) {}, true},
      {"not allowed", [](app::App& a, app::Message&) { a.autoLoadImages = false; }, false},
      {"plain view", [](app::App& a, app::Message&) { a.richBody = false; }, false},
      {"local draft", [](app::App&, app::Message& m) { m.ID = "draft:d-1"; }, false},
      {"no remote image", [](app::App&, app::Message& m) { m.HTML = "<p>hi</p><img src=\"cid:x\">"; }, false},
      {"image in a style only", [](app::App&, app::Message& m) { m.HTML = "<p style=\"background:url(http://x.test/a)\">hi</p>"; }, false},
      {"unquoted upper-case src", [](app::App&, app::Message& m) { m.HTML = "<IMG SRC=http://x.test/a.png>"; }, true},
      {"already loading", [](app::App& a, app::Message& m) { a.loadingRemote.insert(a.keyOf(m)); }, false},
      {"already failed", [](app::App& a, app::Message& m) { a.remoteFailed.insert(a.keyOf(m)); }, false},
      {"already shown",
       [](app::App& a, app::Message& m) { a.remoteImages[a.keyOf(m)] = std::make_shared<const app::RemoteImages>(); },
       false},
      {"demo account", [](app::App&, app::Message& m) { m.AccountID = "demo"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    auto a = app::newApp(shell, false);
    a->autoLoadImages = true;
    app::Message m = message(7, "/png");
    c.arrange(*a, m);
    const bool wasLoading = a->loadingRemote.contains(a->keyOf(m));
    a->autoLoadRemoteImages(m);
    EXPECT_EQ(shell.pendingWorkers(), c.starts ? 1U : 0U);
    EXPECT_EQ(a->loadingRemote.contains(a->keyOf(m)), c.starts || wasLoading);
  }
}

TEST_F(AppImagesTest, WithoutTheSeamNoRequestGoesIntoTheUsersNetwork) {
  app_->remoteImageNetwork = {};  // the production rule
  const app::Message m = message(1, "/png");
  app_->loadRemoteImages(m);
  settle();
  EXPECT_EQ(app_->remoteImageState(m), State::Failed);
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(AppImagesTest, AResultForARemovedAccountIsDropped) {
  const app::Message m = message(1, "/png");
  app_->loadRemoteImages(m);
  app_->accounts.clear();
  settle();
  EXPECT_FALSE(app_->loadingRemote.contains(app_->keyOf(m)));
  EXPECT_FALSE(app_->remoteImages.contains(app_->keyOf(m)));
  EXPECT_FALSE(app_->remoteFailed.contains(app_->keyOf(m)));
}

}  // namespace

namespace {

// A message whose HTML is over the size made on the main loop: its display is made by one worker.
TEST_F(AppImagesTest, ALargeMessagesDisplayIsMadeOnAWorkerOnce) {
  app::Message m = message(3, "/png");
  m.HTML += "<p>" + std::string(app::App::kSanitizeHereBytes, 'x') + "</p>";
  EXPECT_EQ(app_->readyDisplayHTML(m), nullptr);
  EXPECT_TRUE(app_->sanitizing.contains(app_->keyOf(m)));
  // Until it ends: no second worker, no banner, no automatic image load.
  EXPECT_EQ(app_->readyDisplayHTML(m), nullptr);
  EXPECT_EQ(app_->remoteImageState(m), State::None);
  app_->autoLoadImages = true;
  app_->autoLoadRemoteImages(m);
  EXPECT_EQ(shell_.pendingWorkers(), 1U);
  EXPECT_TRUE(app_->loadingRemote.empty());
  // The worker posts the top of the message first, then the whole.
  shell_.runWorkers();
  EXPECT_EQ(app_->displayPreview(m), nullptr);
  ASSERT_TRUE(shell_.runNextStep());
  const app::SanitizedHTML* top = app_->displayPreview(m);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->html.starts_with("<p>hello</p>"));
  EXPECT_LT(top->html.size(), app::App::kPreviewBytes + 100);
  EXPECT_EQ(app_->readyDisplayHTML(m), nullptr);
  shell_.drain();
  EXPECT_TRUE(app_->sanitizing.empty());
  EXPECT_EQ(app_->displayPreview(m), nullptr);
  const app::SanitizedHTML* ready = app_->readyDisplayHTML(m);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->html, app::makeDisplayHTML(m, nullptr).html);
  EXPECT_EQ(ready->remoteImages, std::vector<std::string>{url("/png")});
  EXPECT_EQ(app_->remoteImageState(m), State::Blocked);
  EXPECT_EQ(shell_.pendingWorkers(), 0U);

  // A result made from an older text is not the display of the new one: that is made anew.
  app::Message changed = m;
  changed.HTML.replace(changed.HTML.find("hello"), 5, "HELLO");
  EXPECT_EQ(app_->readyDisplayHTML(changed), nullptr);
  settle();
  ASSERT_NE(app_->readyDisplayHTML(changed), nullptr);
  EXPECT_NE(app_->readyDisplayHTML(changed)->html.find("HELLO"), std::string::npos);
}

}  // namespace
