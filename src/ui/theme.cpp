// The light and dark palettes and the style sheet built from them.
#include "ui/theme.h"

namespace ui {

namespace {
// Takes the colour by value, so the caller's colour keeps its alpha.
QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}
}  // namespace

// Sets only the colour roles and the dark flag. The size roles (scrollbar width, radius, spacing,
// font size) keep their defaults from Theme.
Theme ostraTheme(bool dark) {
  Theme t;
  t.dark = dark;
  if (dark) {
    t.Background = QColor(0x16, 0x17, 0x19);
    t.Surface = QColor(0x1e, 0x1f, 0x22);
    t.SurfaceHover = QColor(0x29, 0x2a, 0x2e);
    t.SurfacePressed = QColor(0x32, 0x34, 0x3a);
    t.Border = QColor(0x30, 0x32, 0x38);
    t.Text = QColor(0xf2, 0xf2, 0xf3);
    t.TextMuted = QColor(0x9b, 0x9c, 0xa3);
    t.Accent = QColor(0x6d, 0x9b, 0xff);
    t.AccentHover = QColor(0x86, 0xad, 0xff);
    t.AccentPressed = QColor(0x55, 0x88, 0xf2);
    t.AccentText = QColor(0x0e, 0x11, 0x17);
    t.InactiveAccent = QColor(0x4b, 0x55, 0x66);
    t.Danger = QColor(0xff, 0x6b, 0x6b);
    t.Warning = QColor(0xe2, 0xa0, 0x3f);
    t.Success = QColor(0x63, 0xc7, 0x8e);
    t.Selection = withAlpha(QColor(0x6d, 0x9b, 0xff), 71);
    t.Focus = withAlpha(QColor(0x6d, 0x9b, 0xff), 140);
    t.Scrollbar = withAlpha(QColor(0xff, 0xff, 0xff), 56);
  } else {
    t.Background = QColor(0xfa, 0xfa, 0xf8);
    t.Surface = QColor(0xff, 0xff, 0xff);
    t.SurfaceHover = QColor(0xf2, 0xf2, 0xee);
    t.SurfacePressed = QColor(0xe8, 0xe8, 0xe3);
    t.Border = QColor(0xe4, 0xe4, 0xde);
    t.Text = QColor(0x1c, 0x1c, 0x1e);
    t.TextMuted = QColor(0x77, 0x77, 0x7d);
    t.Accent = QColor(0x2f, 0x6f, 0xed);
    t.AccentHover = QColor(0x24, 0x5e, 0xd0);
    t.AccentPressed = QColor(0x1c, 0x4b, 0xb0);
    t.AccentText = QColor(0xff, 0xff, 0xff);
    t.InactiveAccent = QColor(0xb7, 0xbd, 0xd0);
    t.Danger = QColor(0xd6, 0x45, 0x45);
    t.Warning = QColor(0xb9, 0x78, 0x18);
    t.Success = QColor(0x2f, 0x8f, 0x5b);
    t.Selection = withAlpha(QColor(0x2f, 0x6f, 0xed), 46);
    t.Focus = withAlpha(QColor(0x2f, 0x6f, 0xed), 122);
    t.Scrollbar = withAlpha(QColor(0x00, 0x00, 0x00), 51);
  }
  return t;
}

// Only the sources "dark" and "light" force a brightness. Any other value follows the system
// setting.
bool currentThemeIsDark(const app::Shell& shell) {
  const std::string source = shell.themeSource();
  if (source == "dark") return true;
  if (source == "light") return false;
  return shell.systemIsDark();
}

// Sets only the listed roles and leaves the rest at QPalette's defaults. In the Disabled group,
// the three text roles are muted.
QPalette paletteFor(const Theme& t) {
  QPalette p;
  p.setColor(QPalette::Window, t.Background);
  p.setColor(QPalette::WindowText, t.Text);
  p.setColor(QPalette::Base, t.Surface);
  p.setColor(QPalette::AlternateBase, t.SurfaceHover);
  p.setColor(QPalette::Text, t.Text);
  p.setColor(QPalette::PlaceholderText, t.TextMuted);
  p.setColor(QPalette::Button, t.Surface);
  p.setColor(QPalette::ButtonText, t.Text);
  p.setColor(QPalette::Highlight, t.Accent);
  p.setColor(QPalette::HighlightedText, t.AccentText);
  p.setColor(QPalette::Link, t.Accent);
  p.setColor(QPalette::ToolTipBase, t.Surface);
  p.setColor(QPalette::ToolTipText, t.Text);
  p.setColor(QPalette::Mid, t.Border);
  p.setColor(QPalette::Disabled, QPalette::Text, t.TextMuted);
  p.setColor(QPalette::Disabled, QPalette::WindowText, t.TextMuted);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, t.TextMuted);
  return p;
}

// Opaque colours become #rrggbb. Any other colour is written with its 0–255 alpha integer, so
// QColor(10, 20, 30, 128) gives "rgba(10,20,30,128)".
QString cssColor(const QColor& c) {
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// %2 appears twice and is filled once, so the widget text and the tooltip text share the same
// colour. The handle radius is half the bar width, so the default width of 8 gives a radius of 4
// and fully round ends.
QString styleSheetFor(const Theme& t) {
  return QStringLiteral(
             "QWidget { font-size: %1px; color: %2; }\n"
             "QToolTip { background: %3; color: %2; border: 1px solid %4; border-radius: 4px; padding: 4px 6px; }\n"
             "QScrollBar:vertical { background: transparent; width: %5px; margin: 0; }\n"
             "QScrollBar::handle:vertical { background: %6; border-radius: %7px; min-height: 24px; }\n"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }\n"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
             "QListView { background: transparent; border: none; outline: none; }\n")
      .arg(t.FontSize)
      .arg(cssColor(t.Text), cssColor(t.Surface), cssColor(t.Border))
      .arg(t.ScrollbarWidth)
      .arg(cssColor(t.Scrollbar))
      .arg(t.ScrollbarWidth / 2);
}

// A function-local static, built on the first call and shared by every caller after it.
const CaptionMetrics& captionMetrics() {
  static const CaptionMetrics m;
  return m;
}

}  // namespace ui
