// Style structs of the widget kit and the main window: every size and every literal colour the views use.
#pragma once

#include <QColor>
#include <QMargins>

#include "ui/theme.h"

namespace ui {

// A colour that differs between the light and the dark theme.
struct ThemedColor {
  QColor light;
  QColor dark;
  [[nodiscard]] const QColor& in(const Theme& theme) const { return theme.dark ? dark : light; }
};

// CSS order (top, right, bottom, left) into Qt's (left, top, right, bottom).
[[nodiscard]] constexpr QMargins cssPadding(int top, int right, int bottom, int left) {
  return {left, top, right, bottom};
}

struct IconButtonStyle {
  int width = 26;
  int height = 26;
  int iconSize = 14;
  int radius = 5;
};

struct PrimaryButtonStyle {
  int height = 34;
  int iconSize = 15;
  int gap = 6;
  int radius = 8;
  double fontSize = 13;
};

struct TextButtonStyle {
  QMargins padding = cssPadding(4, 10, 4, 10);
  int radius = 6;
  double fontSize = 11.5;
};

struct SegmentedStyle {
  int height = 28;
  int padding = 2;
  int radius = 7;
  int segmentPadding = 10;
  double fontSize = 12;
};

struct SwitchStyle {
  int width = 34;
  int height = 20;
  int knobMargin = 3;
};

struct BadgeStyle {
  int height = 18;
  int minWidth = 20;
  int padding = 6;
  double fontSize = 11;
};

struct SpinnerStyle {
  int periodMs = 1000;  // one full turn
  int frameMs = 16;
};

struct MenuStyle {
  int width = 250;
  int padding = 6;
  int radius = 10;
  QMargins itemPadding = cssPadding(7, 10, 7, 10);
  int itemRadius = 6;
  double fontSize = 12.5;
};

struct SidebarStyle {
  int width = 210;
  ThemedColor background{QColor(), QColor(0x1a, 0x1b, 0x1e)};  // light: SurfaceHover
  QMargins searchPadding = cssPadding(12, 12, 8, 12);
  int searchGap = 8;
  int logoSize = 26;
  int logoRadius = 7;
  int searchHeight = 30;
  int searchMinWidth = 60;
  int searchRadius = 7;
  QMargins composePadding = cssPadding(4, 12, 10, 12);
  int composeIconSize = 15;
  QMargins accountPadding = cssPadding(10, 12, 10, 12);
  int accountGap = 10;
  int avatarSize = 32;
  double accountTitleSize = 13;
  double accountSubtitleSize = 11;
  int accountTitleGap = 1;
  int chevronSize = 14;
  QMargins sectionPadding = cssPadding(10, 12, 4, 20);
  double sectionFontSize = 11;
  int folderRowHeight = 34;
  int folderIconSize = 16;
  int folderInset = 8;
  int folderRadius = 6;
  double folderFontSize = 13;
  QMargins outboxPadding = cssPadding(12, 8, 0, 12);
  int outboxGap = 8;
  int outboxIconSize = 13;
  double outboxFontSize = 11.5;
  int statusPadding = 12;
  int statusGap = 8;
  int dotSize = 7;
  int dotRadius = 4;
  double statusFontSize = 12;
  int statusIconSize = 15;
};

struct BannerStyle {
  QMargins padding = cssPadding(8, 14, 8, 14);
  int gap = 10;
  QColor background{214, 69, 69, 26};
  int iconSize = 13;
  double fontSize = 12;
  double buttonFontSize = 11.5;
};

struct ListHeaderStyle {
  QMargins padding = cssPadding(18, 20, 10, 20);
  int gap = 9;
  int titleGap = 10;
  double titleSize = 20;
  double countSize = 12;
};

struct RowStyle {
  QMargins padding = cssPadding(12, 14, 12, 14);
  int gap = 10;
  ThemedColor highlight{QColor(0xe7, 0xef, 0xff), QColor(0x23, 0x32, 0x4d)};
  int backgroundFadeMs = 150;
  int dotSize = 7;
  int dotRadius = 4;
  int dotTop = 7;
  int avatarSize = 34;
  int lineGap = 2;
  int firstLineGap = 6;
  int subjectGap = 4;
  double senderSize = 13.5;
  double labelSize = 10.5;
  double timeSize = 11.5;
  double subjectSize = 13;
  double previewSize = 12;
  int clipSize = 12;
  int starBox = 26;
  int starIconSize = 14;
  int actionBox = 24;
  int actionIconSize = 12;
  int actionRadius = 5;
};

struct BulkBarStyle {
  QMargins padding = cssPadding(6, 16, 6, 16);
  int gap = 2;
  QColor background{47, 111, 237, 20};
  double countSize = 11.5;
  int countWidth = 62;
  IconButtonStyle button{28, 26, 13, 5};
};

struct EmptyStateStyle {
  int gap = 8;
  int iconSize = 34;
  double titleSize = 14;
  double hintSize = 12;
};

// The reading pane: header, actions, body, states and the remote-image banner.
struct ReadingStyle {
  QMargins headerPadding = cssPadding(20, 24, 14, 28);
  int headerGap = 12;
  int subjectGap = 10;
  double subjectSize = 19;
  double threadSize = 11;
  int senderGap = 10;
  int avatarSize = 38;
  int senderLineGap = 2;
  double senderSize = 13.5;
  double addressSize = 11.5;
  double dateSize = 11.5;
  int actionGap = 2;
  IconButtonStyle action{30, 30, 15, 7};
  double draftButtonSize = 11.5;
  double toggleSize = 11;
  int bodyMaxWidth = 760;
  QMargins bodyPadding = cssPadding(12, 24, 12, 24);
  double bodySize = 14;
  double lineHeight = 1.55;
  double paragraphSpacing = 0.55;
  QMargins statePadding = cssPadding(28, 30, 28, 30);
  int stateGap = 10;
  int stateIconSize = 15;
  double stateSize = 12.5;
  double errorSize = 12;
  double emptyBodySize = 13;
  QMargins bannerPadding = cssPadding(6, 10, 6, 10);
  int bannerGap = 8;
  int bannerRadius = 8;
  int bannerIconSize = 13;
  double bannerSize = 11.5;
  int emptyGap = 10;
  int emptyBox = 64;
  int emptyRadius = 20;
  int emptyIconSize = 28;
  double emptyTitleSize = 15;
  double emptyHintSize = 12;
};

// The attachments strip and its tiles.
struct AttachmentStyle {
  QMargins padding = cssPadding(12, 24, 16, 24);
  int gap = 8;
  int headerIconSize = 14;
  double titleSize = 12;
  int tileWidth = 238;
  int tilePadding = 9;
  int tileRadius = 9;
  int tileGap = 8;
  int iconBox = 28;
  int iconBoxRadius = 7;
  int iconSize = 14;
  int nameGap = 1;
  double nameSize = 11.5;
  double sizeSize = 10.5;
  IconButtonStyle button{24, 24, 12, 6};
  QMargins linePadding = cssPadding(8, 24, 8, 24);
  int lineIconSize = 13;
  double lineSize = 11.5;
};

// The move-undo bar above the message list.
struct UndoBarStyle {
  QMargins padding = cssPadding(12, 14, 12, 14);
  int gap = 10;
  int iconSize = 14;
  double fontSize = 12;
  int subjectChars = 28;
  int tickMs = 1000;
};

struct UiStyle {
  IconButtonStyle iconButton;
  PrimaryButtonStyle primaryButton;
  TextButtonStyle textButton;
  SegmentedStyle segmented;
  SwitchStyle toggle;
  BadgeStyle badge;
  SpinnerStyle spinner;
  MenuStyle menu;
  SidebarStyle sidebar;
  BannerStyle banner;
  ListHeaderStyle listHeader;
  RowStyle row;
  BulkBarStyle bulkBar;
  EmptyStateStyle empty;
  ReadingStyle reading;
  AttachmentStyle attachments;
  UndoBarStyle undoBar;
  int listWidth = 330;
  int focusRing = 2;
};

[[nodiscard]] const UiStyle& uiStyle();

// The application font at a pixel size (fractional sizes kept), bold when asked.
[[nodiscard]] class QFont fontAt(double pixelSize, bool bold = false);

}  // namespace ui
