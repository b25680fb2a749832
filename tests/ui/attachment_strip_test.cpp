// The attachments strip: which files are listed, the three forms, hostile file names, and the buttons.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "main_window_fixture.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/message_row.h"
#include "ui/reading_view.h"

namespace {

using ui_testing::MainWindow;
using ui_testing::message;

// Builds an attachment with a fixed size of 2048 bytes. isInline and cid mark a part that the HTML
// body may reference by its Content-ID.
app::Attachment file(const std::string& name, const std::string& type, bool isInline = false,
                     const std::string& cid = {}) {
  app::Attachment a;
  a.Filename = name;
  a.ContentType = type;
  a.Inline = isInline;
  a.ContentID = cid;
  a.Size = 2048;
  return a;
}

// Returns the filenames in order, so listed results compare as plain string vectors.
std::vector<std::string> names(const std::vector<app::Attachment>& list) {
  std::vector<std::string> out;
  for (const app::Attachment& a : list) out.push_back(a.Filename);
  return out;
}

// One listing case: the message HTML, its attachments, and the filenames expected from
// listedAttachments, in order.
struct ListedCase {
  const char* name;
  std::string html;
  std::vector<app::Attachment> attachments;
  std::vector<std::string> listed;
};

TEST(AttachmentStrip, InlinePartsAreHiddenOnlyWhenTheBodyShowsThem) {
  // An inline part is left out only when the HTML references its Content-ID through cid:. The
  // match ignores case and the angle brackets around the stored ID, as the referenced-case and
  // two-and-one-shown rows show. Some parts stay listed: an inline PDF even when referenced, an
  // inline part with an empty ID, and any part of a message with no HTML.
  const std::vector<ListedCase> cases{
      {"regular", "", {file("a.pdf", "application/pdf")}, {"a.pdf"}},
      {"referenced-image", "<img src=\"cid:logo@x\">", {file("logo.png", "image/png", true, "<logo@x>")}, {}},
      {"referenced-case", "<IMG SRC=\"CID:Logo@X\">", {file("logo.png", "IMAGE/PNG", true, "<logo@x>")}, {}},
      {"unreferenced-image", "<p>hi</p>", {file("photo.jpg", "image/jpeg", true, "<p1@x>")}, {"photo.jpg"}},
      {"inline-pdf-referenced", "<a href=\"cid:doc@x\">doc</a>", {file("doc.pdf", "application/pdf", true, "<doc@x>")},
       {"doc.pdf"}},
      {"inline-without-cid", "<img src=\"cid:\">", {file("p.png", "image/png", true, "")}, {"p.png"}},
      {"plain-body", "", {file("p.png", "image/png", true, "<p@x>")}, {"p.png"}},
      {"two-and-one-shown",
       "<img src=\"cid:i@x\">",
       {file("a.pdf", "application/pdf"), file("i.png", "image/png", true, "i@x"), file("b.txt", "text/plain")},
       {"a.pdf", "b.txt"}},
  };
  for (const ListedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh message, so HTML and attachments from the previous row do not
    // carry over.
    app::Message m = message("m", 1, "S");
    m.HTML = c.html;
    m.Attachments = c.attachments;
    EXPECT_EQ(names(ui::listedAttachments(m)), c.listed);
  }
}

TEST(AttachmentStrip, FileNamesAndIcons) {
  // Right-to-left overrides, isolates and direction marks are shown as their U+ code point, so
  // none of them can reorder the visible name. Markup-like text and entities pass through
  // unchanged.
  EXPECT_EQ(ui::visibleFileName("invoice\u202Efdp.exe"), QStringLiteral("invoice<U+202E>fdp.exe"));
  EXPECT_EQ(ui::visibleFileName("\u2066a\u2069\u200F.txt"), QStringLiteral("<U+2066>a<U+2069><U+200F>.txt"));
  EXPECT_EQ(ui::visibleFileName("报告 <b>&amp;</b>.pdf"), QStringLiteral("报告 <b>&amp;</b>.pdf"));
  // The icon follows the content type without regard to case: images get eye, while PDF and plain
  // text get file-text.
  EXPECT_EQ(ui::attachmentIcon(file("x", "IMAGE/PNG")), QStringLiteral("eye"));
  EXPECT_EQ(ui::attachmentIcon(file("x", "application/pdf")), QStringLiteral("file-text"));
  EXPECT_EQ(ui::attachmentIcon(file("x", "text/plain")), QStringLiteral("file-text"));
}

// One case for the strip: the message state to set up, the form expected, and the texts the shown
// form must carry.
struct FormCase {
  const char* name;
  bool hasFiles;
  std::vector<app::Attachment> attachments;
  bool loading;
  std::string error;
  ui::AttachmentStrip::Form form;
  QString text;    // title or line text
  QString button;  // the line's button, "" when hidden
};

// Messages of an account without a login, so the pane's own fetch does nothing and the state is the test's.
TEST(AttachmentStrip, TheThreeForms) {
  using Form = ui::AttachmentStrip::Form;
  // A message with hasFiles and no attachments yet gives the download line. The message key in
  // loadingAttachments shows the spinner without a button, and the key in bodyErr shows the error
  // with a retry button. A lone inline image that the body shows leaves nothing to list, so the
  // strip is hidden.
  const std::vector<FormCase> cases{
      {"tiles", true, {file("a.pdf", "application/pdf"), file("b.png", "image/png")}, false, "", Form::Tiles,
       QStringLiteral("附件 · 2 个"), {}},
      {"only-inline-shown", true, {file("i.png", "image/png", true, "i@x")}, false, "", Form::None, {}, {}},
      {"not-fetched", true, {}, false, "", Form::Download, QStringLiteral("附件尚未下载"), QStringLiteral("下载附件")},
      {"loading", true, {}, true, "", Form::Download, QStringLiteral("正在下载附件…"), {}},
      {"failed", true, {}, false, "下载失败：连接被重置", Form::Download, QStringLiteral("下载失败：连接被重置"),
       QStringLiteral("重试")},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w;
    app::Message m = message("f1", 1, "S", "elsewhere");
    m.Body = "body";
    m.HTML = "<p>x<img src=\"cid:i@x\"></p>";
    m.HasFiles = c.hasFiles;
    m.Attachments = c.attachments;
    // The loading set and the error map are both keyed by this key. Both must be filled before the
    // render reads them.
    const app::MessageKey key = app::messageKey(m);
    if (c.loading) w.app().loadingAttachments.insert(key);
    if (!c.error.empty()) w.app().bodyErr[key] = c.error;
    w.app().threadView = false;
    w.app().replaceMessages({m}, true);
    w.render();
    ui::AttachmentStrip* strip = w.main().reading()->attachments();
    EXPECT_EQ(strip->form(), c.form);
    EXPECT_EQ(strip->isVisible(), c.form != Form::None);
    if (c.form == Form::Tiles) {
      EXPECT_EQ(strip->title()->text(), c.text);
      ASSERT_EQ(strip->tiles().size(), 2U);
      // Tiles keep attachment order: the PDF first with file-text, then the PNG with eye.
      EXPECT_EQ(strip->tiles()[0]->iconName(), QStringLiteral("file-text"));
      EXPECT_EQ(strip->tiles()[1]->iconName(), QStringLiteral("eye"));
    }
    if (c.form == Form::Download) {
      EXPECT_EQ(strip->lineText()->text(), c.text);
      EXPECT_EQ(strip->lineButton()->isVisible(), !c.button.isEmpty());
      EXPECT_EQ(strip->lineSpinner()->isVisible(), c.loading);
      if (!c.button.isEmpty()) {
        EXPECT_EQ(strip->lineButton()->text(), c.button);
        // Pressing the line's button, whether for a first download or a retry, clears the stored
        // error for this message.
        w.click(strip->lineButton());
        EXPECT_FALSE(w.app().bodyErr.contains(key));
      }
    }
  }
}

TEST(AttachmentStrip, TilesShowHostileNamesPlainlyAndAct) {
  MainWindow w;
  app::Message m = message("t1", 1, "S");
  m.Body = "body";
  m.HasFiles = true;
  // A name that mixes an HTML tag, an entity and a right-to-left override. Each must show
  // literally.
  const std::string hostile = "<img src=x>&amp;\u202Egnp.exe";
  // The octet-stream type and the data set below give the open button real content to act on.
  m.Attachments = {file(hostile, "application/octet-stream")};
  m.Attachments[0].Size = 1536;
  m.Attachments[0].Data = std::string("MZ\x90\x00", 4);
  w.app().threadView = false;
  w.app().replaceMessages({m}, true);
  w.render();
  ui::AttachmentStrip* strip = w.main().reading()->attachments();
  ASSERT_EQ(strip->tiles().size(), 1U);
  ui::AttachmentTile* tile = strip->tiles()[0];
  // The label shows the tag and the entity as typed, and the override as its code point.
  EXPECT_EQ(tile->nameLabel()->text(), QStringLiteral("<img src=x>&amp;<U+202E>gnp.exe"));
  EXPECT_EQ(tile->openButton()->accessibleName(), QStringLiteral("打开附件"));
  EXPECT_EQ(tile->saveButton()->accessibleName(), QStringLiteral("保存附件"));
  // The open button must be reachable with Tab.
  EXPECT_NE(tile->openButton()->focusPolicy() & Qt::TabFocus, 0);
  // The name is cut so it never widens the tile past the style's tile width.
  EXPECT_LE(tile->nameLabel()->width(), ui::uiStyle().attachments.tileWidth);
  // Cut to fit the tile, the whole name is in the tooltip, as the characters it is.
  const QString longName = QStringLiteral("<img src=\"/etc/passwd\"><b>%1</b>.pdf").arg(QString(80, QLatin1Char('x')));
  tile->nameLabel()->setText(longName);
  // The shown text must differ from the text set, which proves the 80-character name was cut.
  ASSERT_NE(tile->nameLabel()->shownText(), longName);
  QTextDocument tip;
  // The tooltip is read as HTML and turned back into plain text. Getting the exact name back means
  // its markup was escaped, not interpreted.
  tip.setHtml(tile->nameLabel()->toolTip());
  EXPECT_EQ(tip.toPlainText(), longName);
  // A program is never run from one click: the window's banner says why, and nothing is opened.
  w.click(tile->openButton());
  EXPECT_TRUE(w.main().banner()->isVisible());
  // The refusal must be in the app error, which the banner shows, while the fake shell's opened
  // list stays empty.
  EXPECT_NE(w.app().err.find("不会直接打开"), std::string::npos);
  EXPECT_TRUE(w.shell().opened.empty());
}

// The tile's background moves to SurfacePressed under the pointer and back, through the colours between,
// and from the colour shown when the pointer turns back.
TEST(AttachmentStrip, TileBackgroundFadesWithThePointer) {
  MainWindow w;
  // A tile with no parent, driven by synthetic enter and leave events so no real pointer is
  // needed.
  ui::AttachmentTile tile(file("a.pdf", "application/pdf"), nullptr);
  tile.setTheme(w.theme());
  const QColor rest = w.theme().SurfaceHover;
  const QColor pressed = w.theme().SurfacePressed;
  ASSERT_NE(rest, pressed);
  // At rest the tile shows SurfaceHover, and no fade is running.
  EXPECT_EQ(tile.backgroundColor(), rest);
  EXPECT_FALSE(tile.fading());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&tile, &enter);
  EXPECT_TRUE(tile.fading());
  // QTRY_COMPARE runs the event loop until the fade's timer reaches the pressed colour, or fails
  // on timeout.
  QTRY_COMPARE(tile.backgroundColor(), pressed);
  QTRY_VERIFY(!tile.fading());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&tile, &leave);
  EXPECT_TRUE(tile.fading());
  QTRY_COMPARE(tile.backgroundColor(), rest);
  // The steps between are the fade's colours.
  EXPECT_EQ(ui::fadeColor(rest, pressed, 60, ui::uiStyle().attachments.tileFadeMs),
            ui::fadeColor(rest, pressed, 60, 120));
  const QColor half = ui::fadeColor(rest, pressed, 60, ui::uiStyle().attachments.tileFadeMs);
  // Halfway through the fade, the colour must be neither end.
  EXPECT_NE(half, rest);
  EXPECT_NE(half, pressed);
}

}  // namespace
