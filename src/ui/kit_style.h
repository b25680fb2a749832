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

// The outbox view: a header like the list's, then one tile per queued message.
struct OutboxStyle {
  QMargins listPadding = cssPadding(12, 20, 16, 20);
  int tileGap = 10;
  QMargins tilePadding = cssPadding(12, 14, 12, 14);
  int tileRadius = 8;
  int tileFadeMs = 150;
  int lineGap = 6;
  int backIconSize = 16;
  double subjectSize = 13.5;
  double stateSize = 11.5;
  double detailSize = 11.5;
  double errorSize = 12;
  int buttonGap = 8;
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
  // Rich-body headings h1 to h6: size in multiples of the body size, weight, and the space above and below
  // in multiples of the heading's own size.
  struct Heading {
    double size;
    int weight;
    double above;
    double below;
  };
  Heading headings[6] = {{1.35, 700, 0.5, 0.2},   {1.22, 700, 0.45, 0.18}, {1.12, 650, 0.4, 0.16},
                         {1.05, 650, 0.35, 0.14}, {1.0, 650, 0.3, 0.12},   {0.98, 650, 0.25, 0.1}};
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
  int tileFadeMs = 120;  // the tile background's move to and from the hover colour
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

// The send-undo bar above the message list, counting down to the send.
struct SendUndoBarStyle {
  QMargins padding = cssPadding(7, 16, 7, 16);
  int gap = 8;
  QColor background{47, 111, 237, 26};
  int iconSize = 13;
  double fontSize = 11.5;
  double buttonFontSize = 11;
  QMargins buttonPadding = cssPadding(3, 8, 3, 8);
  int subjectChars = 22;
  int tickMs = 250;  // the count changes each second; a finer tick keeps it from lagging a whole second
};

// The quick-reply box at the bottom of the reading pane.
struct QuickReplyStyle {
  QMargins padding = cssPadding(10, 24, 12, 24);
  int gap = 5;
  int rowGap = 8;
  double errorSize = 11.5;
  double inputSize = 13;
  int inputHeight = 34;
};

// The setup frame and its address and result steps.
struct SetupStyle {
  QColor plainBackground{0xff, 0xff, 0xff};  // the address step, always light
  QColor lightBackground{0xf7, 0xf9, 0xfc};
  QColor darkBackground{0x16, 0x17, 0x19};
  int topBarHeight = 40;
  QMargins topBarPadding = cssPadding(0, 16, 0, 16);
  int topBarGap = 10;
  IconButtonStyle backButton{30, 30, 17, 6};
  int contentWidth = 940;
  QMargins contentPadding = cssPadding(28, 20, 48, 20);
  int contentGap = 18;
  QMargins addressPadding = cssPadding(24, 20, 24, 20);
  int addressGap = 20;
  int brandGap = 8;
  int logoSize = 58;
  int logoRadius = 15;
  double brandSize = 24;
  double titleSize = 28;
  int formWidth = 430;
  int formGap = 12;
  int inputHeight = 38;
  double inputFontSize = 13;
  double errorSize = 12;
  int buttonGap = 10;
  double noteSize = 11.5;
  // Result step.
  int bannerRadius = 12;
  QMargins bannerPadding = cssPadding(12, 14, 12, 14);
  int bannerGap = 10;
  int bannerIconSize = 16;
  QColor foundBackground{47, 158, 91, 26};
  QColor foundBorder{47, 158, 91, 89};
  QColor errorBackground{214, 69, 69, 20};
  QColor errorBorder{214, 69, 69, 64};
  double bannerTitleSize = 13;
  double bannerSourceSize = 11;
  int noteGap = 8;
  double smallButtonSize = 12;
  int typeColumnWidth = 290;
  int typeGap = 10;
  int typeRadius = 12;
  int typePadding = 14;
  int typeInnerGap = 5;
  int typeIconSize = 18;
  double typeTitleSize = 15;
  double typeHintSize = 11.5;
  QColor imapBackground{47, 111, 237, 26};
  int imapBorder = 2;
  double posOpacity = 0.55;
  int panelRadius = 14;
  int panelPadding = 18;
  int panelGap = 14;
  int sectionGap = 8;
  double headingSize = 12;
  // Server cards and detail rows.
  int serverRadius = 10;
  int serverPadding = 12;
  int serverGap = 7;
  int serverIconBox = 28;
  int serverIconRadius = 8;
  int serverIconSize = 14;
  double serverLabelSize = 12;
  double serverProtocolSize = 10.5;
  int serverLineGap = 6;
  int serverLineIconSize = 12;
  double serverKeySize = 11;
  double serverValueSize = 11.5;
  int detailIconSize = 13;
  int labelWidth = 64;
  double detailLabelSize = 11.5;
  double detailValueSize = 12;
  int fieldLabelWidth = 88;
  double fieldLabelSize = 11;
  double fieldFontSize = 12;
  int fieldHeight = 30;
};

// The settings screen inside the setup frame.
struct SettingsStyle {
  int width = 760;
  int gap = 16;
  double titleSize = 28;
  double subtitleSize = 13;
  int cardRadius = 14;
  int cardPadding = 18;
  int accountsGap = 12;
  int appearanceGap = 10;
  int listGap = 8;
  double cardTitleSize = 14;
  double hintSize = 11.5;
  int rowGap = 10;
  int avatarSize = 30;
  double nameSize = 12.5;
  double emailSize = 11;
  int nameGap = 1;
  double buttonSize = 11.5;
  int switchRowGap = 12;
  double switchLabelSize = 12;
  int keysWidth = 90;
  double cacheSize = 11;
  double updateButtonSize = 12;
  double statusSize = 11;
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
  SetupStyle setup;
  SettingsStyle settings;
  AttachmentStyle attachments;
  UndoBarStyle undoBar;
  SendUndoBarStyle sendUndoBar;
  QuickReplyStyle quickReply;
  OutboxStyle outbox;
  int listWidth = 330;
  int focusRing = 2;
};

[[nodiscard]] const UiStyle& uiStyle();

// The application font at a pixel size (fractional sizes kept), bold when asked.
[[nodiscard]] class QFont fontAt(double pixelSize, bool bold = false);

}  // namespace ui
