// The one instance of the style structs, and fonts at the sizes they name.
#include "ui/kit_style.h"

#include <QApplication>
#include <QFont>
#include <QScreen>

namespace ui {

const UiStyle& uiStyle() {
  static const UiStyle style;
  return style;
}

QFont fontAt(double pixelSize, bool bold) {
  QFont font = QApplication::font();
  // QFont takes whole pixels only; half-pixel sizes go through points at the screen's logical DPI.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  font.setPointSizeF(pixelSize * 72.0 / dpi);
  font.setBold(bold);
  return font;
}

}  // namespace ui
