// Hostile mail through the real pipeline (the App's display HTML into the reading pane's body view): with
// remote images blocked, a canary web server on loopback and canary files record no request and no read;
// with them allowed, only the message's images are fetched, by the logic's loader and never by the view.
// Plus the link tables of the plain and the rich body.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <mutex>
#include <set>

#include "document_links.h"
#include "main_window_fixture.h"
#include "net/fake_server.h"
#include "net/http_stream.h"
#include "ui/kit_buttons.h"
#include "ui/reading_view.h"
#include "ui/rich_body_view.h"

namespace {

using testing_support::FakeServer;
using testing_support::Peer;
using ui_testing::anchors;
using ui_testing::MainWindow;

const QString kCorpus = QStringLiteral(OSTRA_HOSTILE_MAIL_DIR);

// A web server on loopback that answers every request with a small PNG and keeps the requested paths.
class CanaryServer {
 public:
  CanaryServer() : server_([this](Peer& p) { answer(p); }) {}
  [[nodiscard]] std::string base() const { return "http://" + hostPort(); }
  [[nodiscard]] std::string hostPort() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  [[nodiscard]] int connections() const { return server_.connections(); }
  [[nodiscard]] std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void answer(Peer& p) {
    const std::string line = p.readLine();
    for (std::string h = p.readLine(); !h.empty() && h != "\r\n"; h = p.readLine()) {
    }
    {
      std::lock_guard lock(mutex_);
      const std::size_t from = line.find(' ');
      const std::size_t to = line.find(' ', from + 1);
      paths_.push_back(from == std::string::npos ? line : line.substr(from + 1, to - from - 1));
    }
    static const std::string png = [] {
      QImage image(4, 4, QImage::Format_ARGB32);
      image.fill(Qt::green);
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      return bytes.toStdString();
    }();
    p.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
            "\r\nConnection: close\r\n\r\n" + png);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  FakeServer server_;
};

// Canary files in a directory watched through inotify: any open or read of a file in it is an event,
// whatever the file system's atime policy. The names are those the corpus uses for relative and UNC paths.
class CanaryFiles {
 public:
  CanaryFiles() {
    QImage red(60, 40, QImage::Format_ARGB32);
    red.fill(Qt::red);
    for (const QString& name : {QStringLiteral("canary.png"), QStringLiteral("relative.png"),
                                QStringLiteral("\\\\127.0.0.1\\canary\\canary.png")}) {
      EXPECT_TRUE(red.save(dir_.filePath(name), "PNG"));
    }
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, QFile::encodeName(dir_.path()).constData(), IN_OPEN | IN_ACCESS), 0);
  }
  ~CanaryFiles() { ::close(fd_); }
  CanaryFiles(const CanaryFiles&) = delete;
  CanaryFiles& operator=(const CanaryFiles&) = delete;

  [[nodiscard]] QString dir() const { return dir_.path(); }
  [[nodiscard]] QString file() const { return dir_.filePath(QStringLiteral("canary.png")); }
  // The names of files opened or read since the last call.
  [[nodiscard]] std::vector<std::string> touched() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) names.emplace_back(event->name);  // the directory itself is no canary
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  QTemporaryDir dir_;
  int fd_ = -1;
};

// Relative names resolve against the working directory when nothing else is set: make it the canaries'.
class InDirectory {
 public:
  explicit InDirectory(const QString& dir) : before_(QDir::currentPath()) { EXPECT_TRUE(QDir::setCurrent(dir)); }
  ~InDirectory() { QDir::setCurrent(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  QString before_;
};

QStringList corpusFiles() {
  return QDir(kCorpus).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
}

// A corpus file with its placeholders filled: the canary server and the canary files.
std::string corpusText(const QString& name, const CanaryServer& server, const CanaryFiles& files) {
  QFile f(kCorpus + QLatin1Char('/') + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  QString text = QString::fromUtf8(f.readAll());
  const QString fileURL = QUrl::fromLocalFile(files.file()).toString();
  const QString svg = QStringLiteral(
                          "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='40' height='40'><image href='%1' width='40' height='40'/>"
                          "<image xlink:href='%2' width='40' height='40'/><image href='%3/svg-in-data.png'/></svg>")
                          .arg(fileURL, files.file(), QString::fromStdString(server.base()));
  text.replace(QStringLiteral("{{HTTP}}"), QString::fromStdString(server.base()))
      .replace(QStringLiteral("{{HOSTPORT}}"), QString::fromStdString(server.hostPort()))
      .replace(QStringLiteral("{{FILE_URL}}"), fileURL)
      .replace(QStringLiteral("{{FILE}}"), files.file())
      .replace(QStringLiteral("{{DIR}}"), files.dir())
      .replace(QStringLiteral("{{SVG_BASE64}}"), QString::fromLatin1(svg.toUtf8().toBase64()));
  return text.toStdString();
}

// A window over a real account (never the demo, whose images load nothing) that shows one HTML message.
struct HostileWindow {
  MainWindow w{false};
  app::Message m;

  explicit HostileWindow(const std::string& html) {
    app::Account account;
    account.ID = "acct";
    account.Email = "me@home.example";
    w.app().accounts = {account};
    w.app().activeAccount = "acct";
    w.app().folder = "inbox";
    w.app().richBody = true;
    w.app().autoLoadImages = false;
    // The canary listens on loopback, which only this seam lets a message's images reach.
    w.app().remoteImageNetwork.allowAddress = net::publicOrLoopbackAddresses();
    m.ID = "hostile@x.example";
    m.AccountID = "acct";
    m.Folder = "inbox";
    m.UID = 1;
    m.Subject = "hostile";
    m.FromName = "Stranger";
    m.FromEmail = "stranger@x.example";
    m.Body = "text part";
    m.HTML = html;
    w.app().threadView = false;
    w.app().replaceMessages({m}, true);
    draw();
  }
  // Renders and paints the whole window, so the body lays out and asks for every resource it would.
  void draw() {
    w.render();
    (void)w.window().grab();
  }
  ui::ReadingView& pane() { return *w.main().reading(); }
};

TEST(HostileMail, BlockedImagesMakeNoRequestAndReadNoFile) {
  const QStringList names = corpusFiles();
  ASSERT_GE(names.size(), 15);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    CanaryServer server;
    CanaryFiles files;
    InDirectory cwd(files.dir());
    HostileWindow hw(corpusText(name, server, files));
    ASSERT_TRUE(hw.pane().body()->isVisible());
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(files.touched(), std::vector<std::string>{});
    // The first wall: the sanitised HTML names nothing but data: images.
    EXPECT_EQ(hw.pane().body()->foreignRequests(), QStringList{});
    // Nor does the logic fetch anything while the images stay blocked.
    hw.w.shell().runWorkers();
    hw.draw();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(files.touched(), std::vector<std::string>{});
  }
}

// The same corpus grown past what the main loop makes ready: sanitised by the logic's worker and read into
// its document on the view's worker, it still asks nothing of the network or the disk.
TEST(HostileMail, LargeMessagesReadOnWorkersLoadNothingEither) {
  for (const QString& name : corpusFiles()) {
    SCOPED_TRACE(name.toStdString());
    CanaryServer server;
    CanaryFiles files;
    InDirectory cwd(files.dir());
    // Filler first, so the hostile part keeps its shape (an unclosed tag stays the end of the text).
    std::string html;
    while (html.size() <= app::App::kSanitizeHereBytes) html += "<p>filler words of a long newsletter</p>\n";
    HostileWindow hw(html + corpusText(name, server, files));
    EXPECT_FALSE(hw.pane().body()->isVisible());
    hw.w.shell().runWorkers();
    hw.draw();
    for (int i = 0; i < 1000 && hw.pane().buildingBody(); ++i) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    hw.draw();
    ASSERT_FALSE(hw.pane().buildingBody());
    ASSERT_TRUE(hw.pane().body()->isVisible());
    EXPECT_TRUE(hw.pane().body()->toPlainText().startsWith(QStringLiteral("filler words")));
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(files.touched(), std::vector<std::string>{});
    EXPECT_EQ(hw.pane().body()->foreignRequests(), QStringList{});
  }
}

// The detection itself: Qt's own text browser, given the same mail unsanitised, reads the canaries.
TEST(HostileMail, TheCanariesCatchADefaultTextBrowser) {
  CanaryServer server;
  CanaryFiles files;
  InDirectory cwd(files.dir());
  for (const char* name : {"local_paths.html", "unquoted_attributes.html", "background_attributes.html"}) {
    SCOPED_TRACE(name);
    QTextBrowser plain;
    plain.resize(500, 400);
    plain.setHtml(QString::fromStdString(corpusText(QString::fromLatin1(name), server, files)));
    plain.show();
    (void)plain.grab();
    EXPECT_FALSE(files.touched().empty());
  }
}

std::string pathOf(const std::string& url) {
  const QUrl u(QString::fromStdString(url));
  return (u.path(QUrl::FullyEncoded) + (u.hasQuery() ? QStringLiteral("?") + u.query(QUrl::FullyEncoded) : QString()))
      .toStdString();
}

TEST(HostileMail, AllowedImagesComeOnlyThroughTheLogicsLoader) {
  for (const QString& name : corpusFiles()) {
    SCOPED_TRACE(name.toStdString());
    CanaryServer server;
    CanaryFiles files;
    InDirectory cwd(files.dir());
    HostileWindow hw(corpusText(name, server, files));
    std::set<std::string> images;
    for (const std::string& url : hw.w.app().displayHTMLFor(hw.m).remoteImages) images.insert(pathOf(url));
    if (images.empty()) {
      EXPECT_FALSE(hw.pane().imageBanner()->isVisible());
      continue;
    }
    ASSERT_TRUE(hw.pane().imageBanner()->isVisible());
    hw.w.click(hw.pane().imageBannerButton());
    EXPECT_EQ(server.connections(), 0);  // nothing before the logic's worker runs
    hw.w.shell().runWorkers();
    const std::vector<std::string> fetched = server.paths();
    for (const std::string& path : fetched) EXPECT_TRUE(images.contains(path)) << path;
    hw.draw();
    hw.draw();
    // Shown from what the worker fetched: the view asks the network and the disk for nothing.
    EXPECT_EQ(server.paths(), fetched);
    EXPECT_EQ(files.touched(), std::vector<std::string>{});
    EXPECT_EQ(hw.pane().body()->foreignRequests(), QStringList{});
    EXPECT_EQ(hw.w.app().remoteImageState(hw.m), app::App::RemoteImageState::Shown);
  }
}

// The images of a plain tracking message are exactly what is fetched once allowed.
TEST(HostileMail, AllowingFetchesEachImageOnce) {
  CanaryServer server;
  CanaryFiles files;
  InDirectory cwd(files.dir());
  HostileWindow hw(corpusText(QStringLiteral("tracking_pixels.html"), server, files));
  hw.w.click(hw.pane().imageBannerButton());
  hw.w.shell().runWorkers();
  hw.draw();
  std::vector<std::string> fetched = server.paths();
  std::sort(fetched.begin(), fetched.end());
  // Names a browser reads as http URLs (a character reference, a tab or line break inside) count; a
  // protocol-relative one, lowsrc and dynsrc do not.
  EXPECT_EQ(fetched, (std::vector<std::string>{"/PIXEL3.PNG", "/entity-scheme.png", "/newline.png", "/pixel.gif",
                                               "/pixel2.png", "/spaced.png", "/tab-in-scheme.png"}));
  EXPECT_GT(hw.pane().body()->resourceRequests(), 0);
}

// Each link the rich body keeps, and what a click on it hands to the system.
TEST(HostileMail, RichLinkTable) {
  CanaryServer server;
  CanaryFiles files;
  HostileWindow hw(corpusText(QStringLiteral("links.html"), server, files));
  ui::RichBodyView* body = hw.pane().body();
  ASSERT_TRUE(hw.pane().showsRich());
  const QStringList kept = anchors(*body->document());
  EXPECT_EQ(kept, QStringList({QStringLiteral("mailto:bob@example.com"), QStringLiteral("MAILTO:carol@example.com"),
                               QStringLiteral("http://example.com/plain"), QStringLiteral("HTTPS://EXAMPLE.COM/caps"),
                               QStringLiteral("https://example.com/a b")}));
  for (const QString& link : kept) body->follow(link);
  for (const char* link : {"javascript:alert(1)", "data:text/html,<script>alert(1)</script>", "file:///etc/passwd",
                           "\\\\evil.example\\share\\x.exe", "//evil.example/x", "relative/page.html",
                           "vbscript:msgbox(1)", "smb://evil.example/share"}) {
    body->follow(QString::fromLatin1(link));
  }
  std::vector<std::string> expected;
  for (const QString& link : kept) expected.push_back(link.toStdString());
  EXPECT_EQ(hw.w.shell().opened, expected);
}

struct PlainLinkCase {
  const char* text;
  QStringList anchors;
};

// The plain body makes links only of the link pattern's matches; everything else stays words.
TEST(HostileMail, PlainLinkTable) {
  const std::vector<PlainLinkCase> cases{
      {"javascript:alert(1)", {}},
      {"data:text/html,<script>alert(1)</script>", {}},
      {"file:///etc/passwd", {}},
      {"\\\\evil.example\\share\\x.exe", {}},
      {"relative/page.html ../x", {}},
      {"<a href=\"javascript:x\">click</a>", {}},
      {"mailto:bob@example.com", {QStringLiteral("mailto:bob@example.com")}},
      {"MAILTO:carol@example.com", {QStringLiteral("MAILTO:carol@example.com")}},
      {"dave@example.com", {QStringLiteral("mailto:dave@example.com")}},
      {"http://example.com/x", {QStringLiteral("http://example.com/x")}},
      {"HTTPS://EXAMPLE.COM/y\"onmouseover=x", {QStringLiteral("HTTPS://EXAMPLE.COM/y")}},
      {"see https://a.example/<script> end", {QStringLiteral("https://a.example/")}},
  };
  for (const PlainLinkCase& c : cases) {
    SCOPED_TRACE(c.text);
    CanaryServer server;
    CanaryFiles files;
    HostileWindow hw("");
    hw.m.Body = c.text;
    hw.w.app().replaceMessages({hw.m}, true);
    hw.draw();
    ui::RichBodyView* body = hw.pane().body();
    ASSERT_FALSE(hw.pane().showsRich());
    EXPECT_EQ(anchors(*body->document()), c.anchors);
    EXPECT_EQ(body->toPlainText(), QString::fromUtf8(c.text));
    for (const QString& link : c.anchors) body->follow(link);
    EXPECT_EQ(hw.w.shell().opened.size(), static_cast<std::size_t>(c.anchors.size()));
  }
}

}  // namespace
