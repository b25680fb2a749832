// The icon set: every name the views use is present; unknown names and broken files behave as promised.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "ui/icons.h"

namespace {

// Each listed name must resolve, and the size check against the list's 54 entries shows the set
// holds no names beyond them, so a name the views use with no file behind it fails here.
TEST(Icons, AllNamesPresent) {
  const char* names[] = {
      "archive",      "arrow-down",    "arrow-left",  "arrow-up",     "at-sign",   "bell",        "check",
      "chevron-down", "chevron-right", "circle-alert", "clock",       "contact",   "copy",        "download",
      "ellipsis",     "external-link", "eye",         "file-text",    "folder",    "forward",     "globe",
      "inbox",        "key-round",     "loader-circle", "lock",       "logo",      "mail",        "menu",
      "minus",        "monitor",       "moon",        "panel-left",   "panel-right", "paperclip", "pen-line",
      "plus",         "refresh-cw",    "reply-all",   "reply",        "rotate-cw", "search",      "send",
      "server",       "settings",      "shield-check", "square",      "star",      "sun",         "tag",
      "trash-2",      "undo-2",        "user",        "wifi-off",     "x"};
  for (const char* name : names) EXPECT_TRUE(ui::icons().contains(QString::fromLatin1(name))) << name;
  EXPECT_EQ(ui::icons().size(), 54);
}

TEST(Icons, TintedAndUnknown) {
  // A tinted request at 24 px must come back exactly 24 × 24, whatever size the SVG was drawn at.
  const QPixmap inbox = ui::icons().pixmap(QStringLiteral("inbox"), 24, QColor(0xd6, 0x45, 0x45));
  ASSERT_FALSE(inbox.isNull());
  EXPECT_EQ(inbox.size(), QSize(24, 24));
  // Every drawn pixel carries the requested colour.
  const QImage img = inbox.toImage().convertToFormat(QImage::Format_ARGB32);
  int drawn = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // Only fully opaque pixels are compared: anti-aliased edge pixels are partly transparent and
      // are skipped, so the tint is checked on the solid strokes.
      if (c.alpha() == 255) {
        ++drawn;
        EXPECT_EQ(c.rgb(), QColor(0xd6, 0x45, 0x45).rgb());
      }
    }
  }
  // More than ten opaque pixels shows the icon was actually drawn, so the colour loop cannot pass
  // on an empty image.
  EXPECT_GT(drawn, 10);
  // An unknown name yields a null pixmap rather than a placeholder image.
  EXPECT_TRUE(ui::icons().pixmap(QStringLiteral("no-such-icon"), 24, Qt::black).isNull());
  EXPECT_EQ(ui::logoBitmap().size(), QSize(96, 96));
}

TEST(Icons, FolderRules) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Each file is closed when f leaves scope, so its bytes are on disk before load() reads the
  // folder. A failing ASSERT inside the lambda ends only the lambda, but the test is still marked
  // failed.
  auto write = [&](const QString& name, const QByteArray& data) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  };
  write(QStringLiteral("good.svg"),
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 2h20v20H2z"/></svg>)");
  write(QStringLiteral("notes.txt"), "not an icon");
  // Neither a .txt file nor a directory with an .svg name is loaded: only the one SVG file counts,
  // keyed by its name without the extension.
  QDir(dir.path()).mkdir(QStringLiteral("nested.svg"));
  QString error;
  auto set = ui::IconSet::load(dir.path(), &error);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->size(), 1);
  EXPECT_TRUE(set->contains(QStringLiteral("good")));

  // A missing folder leaves the set empty.
  auto empty = ui::IconSet::load(dir.filePath(QStringLiteral("missing")), &error);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0);

  // An SVG that does not parse stops loading with the file's name.
  write(QStringLiteral("broken.svg"), "<svg><path d=");
  EXPECT_EQ(ui::IconSet::load(dir.path(), &error), nullptr);
  EXPECT_TRUE(error.contains(QStringLiteral("broken.svg")));
}

}  // namespace
