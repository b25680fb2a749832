// Theme roles of both variants and their use in the palette.
#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "ui/theme.h"

namespace {

struct RoleCase {
  const char* role;
  QColor ui::Theme::*field;
  QColor dark;
  QColor light;
};

QColor rgba(int r, int g, int b, int a = 255) { return QColor(r, g, b, a); }

TEST(Theme, RolesOfBothVariants) {
  const RoleCase cases[] = {
      {"Background", &ui::Theme::Background, rgba(0x16, 0x17, 0x19), rgba(0xfa, 0xfa, 0xf8)},
      {"Surface", &ui::Theme::Surface, rgba(0x1e, 0x1f, 0x22), rgba(0xff, 0xff, 0xff)},
      {"SurfaceHover", &ui::Theme::SurfaceHover, rgba(0x29, 0x2a, 0x2e), rgba(0xf2, 0xf2, 0xee)},
      {"SurfacePressed", &ui::Theme::SurfacePressed, rgba(0x32, 0x34, 0x3a), rgba(0xe8, 0xe8, 0xe3)},
      {"Border", &ui::Theme::Border, rgba(0x30, 0x32, 0x38), rgba(0xe4, 0xe4, 0xde)},
      {"Text", &ui::Theme::Text, rgba(0xf2, 0xf2, 0xf3), rgba(0x1c, 0x1c, 0x1e)},
      {"TextMuted", &ui::Theme::TextMuted, rgba(0x9b, 0x9c, 0xa3), rgba(0x77, 0x77, 0x7d)},
      {"Accent", &ui::Theme::Accent, rgba(0x6d, 0x9b, 0xff), rgba(0x2f, 0x6f, 0xed)},
      {"AccentHover", &ui::Theme::AccentHover, rgba(0x86, 0xad, 0xff), rgba(0x24, 0x5e, 0xd0)},
      {"AccentPressed", &ui::Theme::AccentPressed, rgba(0x55, 0x88, 0xf2), rgba(0x1c, 0x4b, 0xb0)},
      {"AccentText", &ui::Theme::AccentText, rgba(0x0e, 0x11, 0x17), rgba(0xff, 0xff, 0xff)},
      {"InactiveAccent", &ui::Theme::InactiveAccent, rgba(0x4b, 0x55, 0x66), rgba(0xb7, 0xbd, 0xd0)},
      {"Danger", &ui::Theme::Danger, rgba(0xff, 0x6b, 0x6b), rgba(0xd6, 0x45, 0x45)},
      {"Warning", &ui::Theme::Warning, rgba(0xe2, 0xa0, 0x3f), rgba(0xb9, 0x78, 0x18)},
      {"Success", &ui::Theme::Success, rgba(0x63, 0xc7, 0x8e), rgba(0x2f, 0x8f, 0x5b)},
      {"Selection", &ui::Theme::Selection, rgba(0x6d, 0x9b, 0xff, 71), rgba(0x2f, 0x6f, 0xed, 46)},
      {"Focus", &ui::Theme::Focus, rgba(0x6d, 0x9b, 0xff, 140), rgba(0x2f, 0x6f, 0xed, 122)},
      {"Scrollbar", &ui::Theme::Scrollbar, rgba(255, 255, 255, 56), rgba(0, 0, 0, 51)},
  };
  const ui::Theme dark = ui::ostraTheme(true);
  const ui::Theme light = ui::ostraTheme(false);
  EXPECT_TRUE(dark.dark);
  EXPECT_FALSE(light.dark);
  for (const RoleCase& c : cases) {
    EXPECT_EQ(dark.*c.field, c.dark) << c.role << " dark";
    EXPECT_EQ(light.*c.field, c.light) << c.role << " light";
  }
  for (const ui::Theme& t : {dark, light}) {
    EXPECT_EQ(t.ScrollbarWidth, 8);
    EXPECT_EQ(t.Radius, 8);
    EXPECT_EQ(t.Spacing, 4);
    EXPECT_EQ(t.FontSize, 14);
  }
}

TEST(Theme, PaletteAndStyleSheetUseTheRoles) {
  const ui::Theme t = ui::ostraTheme(true);
  const QPalette p = ui::paletteFor(t);
  EXPECT_EQ(p.color(QPalette::Window), t.Background);
  EXPECT_EQ(p.color(QPalette::Base), t.Surface);
  EXPECT_EQ(p.color(QPalette::Text), t.Text);
  EXPECT_EQ(p.color(QPalette::Highlight), t.Accent);
  const QString css = ui::styleSheetFor(t);
  EXPECT_TRUE(css.contains(QStringLiteral("font-size: 14px")));
  EXPECT_TRUE(css.contains(QStringLiteral("rgba(255,255,255,56)")));
  EXPECT_EQ(ui::cssColor(t.Background), QStringLiteral("#161719"));
}

TEST(Theme, ModeDecidesBrightness) {
  testing_support::FakeShell shell;
  struct Case {
    const char* source;
    bool systemDark;
    bool expectDark;
  };
  const Case cases[] = {{"light", true, false}, {"dark", false, true}, {"system", true, true}, {"system", false, false}};
  for (const Case& c : cases) {
    shell.themeSourceValue = c.source;
    shell.systemDark = c.systemDark;
    EXPECT_EQ(ui::currentThemeIsDark(shell), c.expectDark) << c.source << c.systemDark;
  }
}

}  // namespace
