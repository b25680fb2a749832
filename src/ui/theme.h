// The client's theme: one set of colour and size roles per brightness. Views read roles, never literals.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "app/shell.h"

namespace ui {

struct Theme {
  bool dark = false;
  QColor Background;
  QColor Surface;
  QColor SurfaceHover;
  QColor SurfacePressed;
  QColor Border;
  QColor Text;
  QColor TextMuted;
  QColor Accent;
  QColor AccentHover;
  QColor AccentPressed;
  QColor AccentText;
  QColor InactiveAccent;
  QColor Danger;
  QColor Warning;
  QColor Success;
  QColor Selection;
  QColor Focus;
  QColor Scrollbar;
  int ScrollbarWidth = 8;
  int Radius = 8;
  int Spacing = 4;
  int FontSize = 14;
};

// The theme in the given brightness.
[[nodiscard]] Theme ostraTheme(bool dark);

// Whether the toolkit's current theme is dark, from the shell's theme source and the system.
[[nodiscard]] bool currentThemeIsDark(const app::Shell& shell);

// The toolkit palette and the one style sheet generated from a theme.
[[nodiscard]] QPalette paletteFor(const Theme& theme);
[[nodiscard]] QString styleSheetFor(const Theme& theme);

// "#rrggbb" or "rgba(r,g,b,a)" for style sheets.
[[nodiscard]] QString cssColor(const QColor& c);

// Sizes of the caption strip and its buttons.
struct CaptionMetrics {
  int stripHeight = 44;
  int paddingTop = 12;
  int paddingRight = 6;
  int buttonWidth = 46;
  int buttonHeight = 30;
  int buttonRadius = 4;
  int iconSize = 12;
  QColor closeHover{0xc4, 0x2b, 0x1c};
  QColor closeHoverIcon{0xff, 0xff, 0xff};
};
[[nodiscard]] const CaptionMetrics& captionMetrics();

}  // namespace ui
