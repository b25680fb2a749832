// The icon set (SVG by name, from the embedded icons folder) and the application logo bitmap.
#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <memory>

class QSvgRenderer;

namespace ui {

class IconSet final {
 public:
  // Reads every ".svg" file of the folder. A folder that cannot be read leaves the set empty; a file
  // that cannot be read is skipped. An SVG that does not parse is a fault of the program: the error
  // names it and the caller stops.
  [[nodiscard]] static std::unique_ptr<IconSet> load(const QString& folder, QString* error);

  [[nodiscard]] bool contains(const QString& name) const { return icons_.contains(name); }
  [[nodiscard]] int size() const { return static_cast<int>(icons_.size()); }
  // The icon drawn in one colour at size×size logical pixels; a null pixmap for an unknown name.
  [[nodiscard]] QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0) const;

  ~IconSet();

 private:
  QHash<QString, std::shared_ptr<QSvgRenderer>> icons_;
};

// The process-wide icon set and logo, prepared once at start.
[[nodiscard]] const IconSet& icons();
[[nodiscard]] const QPixmap& logoBitmap();  // 96×96
// The logo at size×size logical pixels with rounded corners; null while the logo is missing.
[[nodiscard]] QPixmap roundedLogo(int size, int radius, qreal devicePixelRatio);
// Loads both from the resources; returns false with the reason when an icon does not parse.
[[nodiscard]] bool loadIconResources(QString* error);

}  // namespace ui
