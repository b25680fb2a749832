// Loading and tinting the SVG icons; lucide icons draw with currentColor, tinted here per use.
#include "ui/icons.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

// The resources live in this static library; nothing references them unless initialised by name.
static void initIconResources() { Q_INIT_RESOURCE(ostra_icons); }

namespace ui {

IconSet::~IconSet() = default;

// Folder entries are read sorted by name, and anything not ending in ".svg" is ignored. A missing
// folder gives an empty set rather than null. Each icon is keyed by its file name without the
// four-character extension, so "send.svg" becomes "send".
std::unique_ptr<IconSet> IconSet::load(const QString& folder, QString* error) {
  auto set = std::make_unique<IconSet>();
  const QDir dir(folder);
  if (!dir.exists()) return set;
  for (const QString& entry : dir.entryList(QDir::Files, QDir::Name)) {
    if (!entry.endsWith(QLatin1String(".svg"))) continue;
    QFile file(dir.filePath(entry));
    if (!file.open(QIODevice::ReadOnly)) continue;
    auto renderer = std::make_shared<QSvgRenderer>(file.readAll());
    if (!renderer->isValid()) {
      // The first SVG that fails to parse discards the whole set and returns null; the error is
      // only written when a pointer was passed.
      if (error) *error = QStringLiteral("icon %1 does not parse").arg(entry);
      return nullptr;
    }
    set->icons_.insert(entry.chopped(4), std::move(renderer));
  }
  return set;
}

QPixmap IconSet::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) const {
  const auto it = icons_.constFind(name);
  if (it == icons_.constEnd() || size <= 0) return {};
  // The image is sized in device pixels and rounded, so a 14-pixel icon at ratio 1.5 renders at
  // 21×21.
  const int px = qRound(size * devicePixelRatio);
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    (*it)->render(&p, QRectF(0, 0, px, px));
    // The drawing's own colours become the requested one; only the logo keeps its colours.
    if (name != QLatin1String("logo")) {
      // SourceIn keeps the alpha the SVG just drew and replaces its colour, so the fill lands only
      // where the icon has coverage.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(image.rect(), color);
    }
  }
  QPixmap out = QPixmap::fromImage(image);
  // With the ratio set, the pixmap lays out at the requested logical size.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

namespace {
std::unique_ptr<IconSet>& iconStorage() {
  // The set starts empty rather than null, so icons() can be dereferenced before loadIconResources
  // succeeds.
  static std::unique_ptr<IconSet> set = std::make_unique<IconSet>();
  return set;
}
QPixmap& logoStorage() {
  static QPixmap logo;
  return logo;
}
}  // namespace

const IconSet& icons() { return *iconStorage(); }
const QPixmap& logoBitmap() { return logoStorage(); }

bool loadIconResources(QString* error) {
  initIconResources();
  auto set = IconSet::load(QStringLiteral(":/icons"), error);
  if (!set) return false;
  // The stored set is replaced only after a successful load; on failure the previous set stays.
  iconStorage() = std::move(set);
  const QImage logo(QStringLiteral(":/logo.png"));
  // KeepAspectRatio fits the image inside 96×96, so a non-square logo comes out shorter than 96 on
  // one side.
  logoStorage() = QPixmap::fromImage(logo.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return true;
}

QPixmap roundedLogo(int size, int radius, qreal dpr) {
  const QPixmap& logo = logoBitmap();
  if (logo.isNull()) return {};
  // The cast truncates, so size 15 at ratio 1.5 gives 22 device pixels.
  const int px = static_cast<int>(size * dpr);
  QPixmap out(px, px);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(0, 0, px, px, radius * dpr, radius * dpr);
  p.setClipPath(clip);
  // The logo is stretched to fill the whole square and is cut to the rounded clip.
  p.drawPixmap(out.rect(), logo);
  p.end();
  out.setDevicePixelRatio(dpr);
  return out;
}

}  // namespace ui
