// The body view's wall: it loads no resource by itself (local files, shares, the network), decodes only
// size-capped data: images, and opens links only through the safe-to-open check.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include "ui/rich_body_view.h"

namespace {

// noisy: random pixels, so the PNG does not compress below the size it is meant to have.
QString pngDataURL(int w, int h, const QColor& color, bool noisy = false) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(color);
  for (int y = 0; noisy && y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, QRandomGenerator::global()->generate() | 0xff000000U);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

bool isPlaceholder(const QVariant& v) {
  if (v.typeId() != QMetaType::QImage) return false;
  const QImage image = v.value<QImage>();
  return image.size() == QSize(1, 1) && image.pixelColor(0, 0).alpha() == 0;
}

struct LinkCase {
  const char* link;
  bool opens;
};

TEST(RichBodyView, LinksOpenOnlyWhenSafe) {
  const std::vector<LinkCase> cases{
      {"https://example.com/a?b=c", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"MailTo:x@y.z", true},
      {"javascript:alert(1)", false},
      {"JAVASCRIPT:alert(1)", false},
      {"file:///etc/passwd", false},
      {"smb://host/share", false},
      {"\\\\host\\share\\x", false},
      {"https://example.com\\@evil", false},
      {"https://exa\nmple.com", false},
      {"https://example.com/\x7f", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"/etc/passwd", false},
      {"example.com", false},
      {":https", false},
      {"", false},
  };
  ui::RichBodyView view(nullptr);
  std::vector<QString> opened;
  view.setOpener([&](const QString& link) { opened.push_back(link); });
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ui::safeToOpen(c.link), c.opens);
    opened.clear();
    view.follow(QString::fromUtf8(c.link));
    EXPECT_EQ(opened.size(), c.opens ? 1U : 0U);
  }
  // A click in the document goes the same way.
  opened.clear();
  Q_EMIT view.anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
  Q_EMIT view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
  EXPECT_TRUE(opened.empty());
  Q_EMIT view.anchorClicked(QUrl(QStringLiteral("https://example.com/")));
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], QStringLiteral("https://example.com/"));
}

TEST(RichBodyView, EveryRequestButADataImageGetsThePlaceholder) {
  ui::RichBodyView view(nullptr);
  view.setImageLimit(4096);
  const std::vector<QString> refused{
      QStringLiteral("file:///etc/passwd"),  QStringLiteral("/dev/zero"),
      QStringLiteral("\\\\host\\share\\a.png"), QStringLiteral("http://127.0.0.1:9/pixel.gif"),
      QStringLiteral("https://tracker.example/p.png"), QStringLiteral("relative/image.png"),
      QStringLiteral("qrc:/icons/logo.svg"), QStringLiteral("data:text/html;base64,PHNjcmlwdD4="),
      QStringLiteral("data:image/png;base64,not-an-image"), pngDataURL(64, 64, Qt::red, true),  // over the cap
  };
  for (const QString& name : refused) {
    SCOPED_TRACE(name.left(60).toStdString());
    for (int type : {QTextDocument::ImageResource, QTextDocument::StyleSheetResource, QTextDocument::HtmlResource}) {
      EXPECT_TRUE(isPlaceholder(view.loadResource(type, QUrl(name))));
    }
  }
  const QVariant small = view.loadResource(QTextDocument::ImageResource, QUrl(pngDataURL(3, 2, Qt::blue)));
  ASSERT_EQ(small.typeId(), QMetaType::QImage);
  EXPECT_EQ(small.value<QImage>().size(), QSize(3, 2));
}

// A canary image on disk, named every way mail could name it: were any of them read, its red pixels
// would be drawn.
TEST(RichBodyView, HostileDocumentsReadNothingFromDisk) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString canary = dir.filePath(QStringLiteral("canary.png"));
  QImage red(60, 40, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(canary, "PNG"));
  const QString url = QUrl::fromLocalFile(canary).toString();
  const std::vector<QString> documents{
      QStringLiteral("<img src=\"%1\">").arg(url),
      QStringLiteral("<img src=\"%1\">").arg(canary),
      QStringLiteral("<img src=%1>").arg(canary),
      QStringLiteral("<img src=canary.png>"),
      QStringLiteral("<table background=\"%1\" width=200 height=100><tr><td>x</td></tr></table>").arg(canary),
      QStringLiteral("<div style=\"background-image: url(%1); width: 200px; height: 100px\">x</div>").arg(canary),
      QStringLiteral("<link rel=stylesheet href=\"%1\"><p>x</p>").arg(url),
      QStringLiteral("<img src=\"%1").arg(canary),  // never closed
  };
  // A relative name resolves against the working directory when nothing else is set: make it the canary's.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  for (const QString& html : documents) {
    SCOPED_TRACE(html.toStdString());
    ui::RichBodyView view(nullptr);
    view.resize(400, 300);
    view.setHtml(html);
    view.show();
    const QImage shot = view.grab().toImage();
    int redPixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++redPixels;
      }
    }
    EXPECT_EQ(redPixels, 0);
    // The page's images were asked of the view (and answered by it), not fetched around it.
    if (!html.contains(QStringLiteral("<link"))) {
      EXPECT_GT(view.resourceRequests(), 0);
    }
  }
  QDir::setCurrent(before);
}

}  // namespace
