// The attachments strip: which files are listed, their tiles, and the download line.
#include "ui/attachment_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "app/compose_text.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_style.h"
#include "ui/message_row.h"

namespace ui {

namespace {

// Converts UTF-8 std::string text into a QString.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Lowers ASCII letters only, byte by byte, so multi-byte UTF-8 characters pass through unchanged;
// the Content-ID and HTML comparisons in listedAttachments rely on both sides being lowered the
// same way.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The Content-ID without the angle brackets it is usually written with.
std::string bareContentID(const std::string& id) {
  // Strips any mix of '<', '>' and spaces from both ends, so " <Logo@X> " becomes "Logo@X"; an id
  // made only of those characters becomes empty.
  std::string_view v = id;
  while (!v.empty() && (v.front() == '<' || v.front() == ' ')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '>' || v.back() == ' ')) v.remove_suffix(1);
  return std::string(v);
}

// The type is lowered first, so "IMAGE/PNG" counts as an image as well as "image/png".
bool isImage(const app::Attachment& a) { return lower(a.ContentType).starts_with("image/"); }

// The Unicode bidirectional marks, embeddings, overrides and isolates: U+200E, U+200F, U+061C,
// U+202A..U+202E and U+2066..U+2069.
bool isDirectionControl(char32_t c) {
  return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QLabel* plainLabel(QWidget* parent, bool wrap) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void labelStyle(QLabel* label, double size, const QColor& color, bool bold) {
  // For size 13, bold, this yields "font-size: 13px; color: <css colour>; font-weight: 700;"; a
  // non-bold label gets weight 400.
  const QString css = QStringLiteral("font-size: %1px; color: %2; font-weight: %3;")
                          .arg(size)
                          .arg(cssColor(color))
                          .arg(bold ? 700 : 400);
  if (label->styleSheet() != css) label->setStyleSheet(css);
}

IconButton* decorIcon(const QString& icon, const IconButtonStyle& style, QWidget* parent) {
  // Built as an IconButton with no accessible text, then made inert so clicks and hover reach the
  // widget beneath it.
  auto* b = new IconButton(icon, QString(), style, parent);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAttribute(Qt::WA_TransparentForMouseEvents);
  return b;
}

std::vector<app::Attachment> listedAttachments(const app::Message& m) {
  // The HTML is lowered once per message rather than once per attachment.
  const std::string html = lower(m.HTML);
  std::vector<app::Attachment> listed;
  for (const app::Attachment& a : m.Attachments) {
    const std::string cid = lower(bareContentID(a.ContentID));
    // An attachment is hidden only when all four hold. For ContentID "<Logo@X>" the search is for
    // "cid:logo@x" in the lowered HTML. An inline image with an empty Content-ID, or a non-inline
    // image the HTML mentions, stays listed.
    const bool shownInBody = a.Inline && isImage(a) && !cid.empty() && html.find("cid:" + cid) != std::string::npos;
    if (!shownInBody) listed.push_back(a);
  }
  return listed;
}

QString visibleFileName(const std::string& name) {
  QString out;
  // Works per code point (UCS-4), so a control character is never split from the rest of a
  // surrogate pair.
  for (const char32_t c : qs(name).toUcs4()) {
    if (isDirectionControl(c)) {
      // Example: U+202E is formatted as hex padded to four digits, "202e", and the whole piece is
      // upper-cased to "<U+202E>".
      out += QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += QString::fromUcs4(&c, 1);
    }
  }
  return out;
}

QString attachmentIcon(const app::Attachment& a) {
  return isImage(a) ? QStringLiteral("eye") : QStringLiteral("file-text");
}

// The icon name is chosen once here; the icon box, labels and buttons are laid out left to right
// with the name and size stacked in a column that takes the spare width.
AttachmentTile::AttachmentTile(const app::Attachment& a, QWidget* parent) : QWidget(parent), icon_(attachmentIcon(a)) {
  const AttachmentStyle& style = uiStyle().attachments;
  setFixedWidth(style.tileWidth);
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(style.tilePadding, style.tilePadding, style.tilePadding, style.tilePadding);
  row->setSpacing(style.tileGap);
  auto* iconBox = new QWidget(this);
  iconBox->setFixedSize(style.iconBox, style.iconBox);
  // The object name lets paintEvent find this box and fill its rounded background, because the box
  // does not paint itself.
  iconBox->setObjectName(QStringLiteral("attachIcon"));
  auto* iconLayout = new QHBoxLayout(iconBox);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  // The icon is one decorIcon sized to the whole box.
  iconLayout->addWidget(decorIcon(icon_, IconButtonStyle{style.iconBox, style.iconBox, style.iconSize, style.iconBoxRadius}, iconBox));
  row->addWidget(iconBox);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(style.nameGap);
  name_ = new ElidedLabel(style.nameSize, false, this);
  name_->setText(visibleFileName(a.Filename));
  size_ = new ElidedLabel(style.sizeSize, false, this);
  size_->setText(qs(app::formatBytes(a.Size)));
  texts->addWidget(name_);
  texts->addWidget(size_);
  row->addLayout(texts, 1);
  // Both buttons are exposed through openButton and saveButton; AttachmentStrip connects their
  // clicks, because the tile holds no message to act on.
  open_ = new IconButton(QStringLiteral("external-link"), QStringLiteral("打开"), style.button, this);
  open_->setLabels(QStringLiteral("打开附件"), QStringLiteral("打开"));
  save_ = new IconButton(QStringLiteral("download"), QStringLiteral("保存"), style.button, this);
  save_->setLabels(QStringLiteral("保存附件"), QStringLiteral("保存"));
  row->addWidget(open_);
  row->addWidget(save_);
}

void AttachmentTile::setTheme(const Theme& theme) {
  theme_ = theme;
  // A new theme shows its colour at once; only the pointer's moves fade.
  from_ = to_ = hovered_ ? theme.SurfacePressed : theme.SurfaceHover;
  name_->setColor(theme.Text);
  size_->setColor(theme.TextMuted);
  // Covers the decorative icon and the open and save buttons, which are all IconButtons inside the
  // tile.
  for (IconButton* b : findChildren<IconButton*>()) {
    b->setTheme(theme);
    b->setIconColor(theme.TextMuted);
  }
  update();
}

void AttachmentTile::paintEvent(QPaintEvent* /*event*/) {
  const AttachmentStyle& style = uiStyle().attachments;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Insets by half a pixel so the 1-pixel border falls on whole pixels inside the widget instead
  // of being cut by its edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(theme_.Border, 1));
  p.setBrush(backgroundColor());
  p.drawRoundedRect(box, style.tileRadius, style.tileRadius);
  const QWidget* iconBox = findChild<QWidget*>(QStringLiteral("attachIcon"));
  // The icon box is a child of the tile, so its geometry is already in the tile's coordinates.
  if (iconBox != nullptr) fillRounded(p, QRectF(iconBox->geometry()), theme_.Surface, style.iconBoxRadius);
}

void AttachmentTile::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  fadeTo(theme_.SurfacePressed);
  QWidget::enterEvent(event);
}

void AttachmentTile::leaveEvent(QEvent* event) {
  hovered_ = false;
  fadeTo(theme_.SurfaceHover);
  QWidget::leaveEvent(event);
}

QColor AttachmentTile::backgroundColor() const {
  // Until the first hover the timer has never started, and the resting colour is shown without
  // interpolation.
  if (!since_.isValid()) return to_;
  return fadeColor(from_, to_, since_.elapsed(), uiStyle().attachments.tileFadeMs);
}

bool AttachmentTile::fading() const { return fade_ != nullptr && fade_->isActive(); }

// From the colour shown now, so a pointer that leaves mid-way turns back without a jump.
void AttachmentTile::fadeTo(const QColor& target) {
  // Starts from the colour on screen, which may be part-way through a fade.
  from_ = backgroundColor();
  to_ = target;
  since_.start();
  // The timer is created once and reused for every later fade. Each tick repaints, and the tick
  // that finds tileFadeMs has passed stops the timer after one last repaint.
  if (fade_ == nullptr) {
    fade_ = new QTimer(this);
    fade_->setInterval(uiStyle().spinner.frameMs);
    connect(fade_, &QTimer::timeout, this, [this] {
      if (since_.elapsed() >= uiStyle().attachments.tileFadeMs) fade_->stop();
      update();
    });
  }
  fade_->start();
  update();
}

// The strip stacks two alternatives, the header with its tile flow and the download line; render
// shows at most one of them.
AttachmentStrip::AttachmentStrip(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const AttachmentStyle& style = uiStyle().attachments;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  tilesBox_ = new QWidget(this);
  auto* tilesColumn = new QVBoxLayout(tilesBox_);
  tilesColumn->setContentsMargins(style.padding);
  tilesColumn->setSpacing(style.gap);
  auto* header = new QHBoxLayout;
  header->setSpacing(style.gap);
  header->addWidget(decorIcon(QStringLiteral("paperclip"),
                              IconButtonStyle{style.headerIconSize, style.headerIconSize, style.headerIconSize, 0}, tilesBox_));
  title_ = plainLabel(tilesBox_);
  header->addWidget(title_);
  header->addStretch(1);
  tilesColumn->addLayout(header);
  tileArea_ = new QWidget(tilesBox_);
  // Tiles wrap onto new rows when the strip is narrower than their fixed widths.
  flow_ = new FlowLayout(tileArea_, style.gap, style.gap);
  tilesColumn->addWidget(tileArea_);
  column->addWidget(tilesBox_);

  line_ = new QWidget(this);
  auto* lineRow = new QHBoxLayout(line_);
  lineRow->setContentsMargins(style.linePadding);
  lineRow->setSpacing(style.gap);
  lineRow->addWidget(decorIcon(QStringLiteral("paperclip"),
                               IconButtonStyle{style.lineIconSize, style.lineIconSize, style.lineIconSize, 0}, line_));
  lineSpinner_ = new Spinner(style.lineIconSize, line_);
  lineRow->addWidget(lineSpinner_);
  lineText_ = plainLabel(line_);
  lineRow->addWidget(lineText_, 1);
  lineButton_ = new TextButton(QStringLiteral("下载附件"), line_);
  lineRow->addWidget(lineButton_);
  column->addWidget(line_);
  connect(lineButton_, &QAbstractButton::clicked, this, [this] {
    // Before the first render there is no message, so the button does nothing.
    if (!shown_) return;
    const app::MessageKey key = app_.keyOf(*shown_);
    // A retry forgets both loading marks too, so a stuck mark cannot block it.
    app_.bodyErr.erase(key);
    app_.loadingBody.erase(key);
    app_.loadingAttachments.erase(key);
    // Clearing bodyErr first makes the next renderLine show the plain or loading state instead of
    // the old error.
    app_.ensureAttachments(*shown_);
    app_.invalidate();
  });
  hide();
}

void AttachmentStrip::render(const app::Message& m, const Theme& theme) {
  // Stored before choosing the form, so the buttons always act on the latest message.
  shown_ = m;
  theme_ = theme;
  const std::vector<app::Attachment> listed = listedAttachments(m);
  if (!listed.empty()) {
    form_ = Form::Tiles;
    renderTiles(m, listed, theme);
  } else if (m.Attachments.empty() && m.HasFiles) {
    form_ = Form::Download;
    renderLine(m, theme);
  } else {
    form_ = Form::None;
  }
  tilesBox_->setVisible(form_ == Form::Tiles);
  line_->setVisible(form_ == Form::Download);
  setVisible(form_ != Form::None);
  update();
}

void AttachmentStrip::renderTiles(const app::Message& m, const std::vector<app::Attachment>& listed,
                                  const Theme& theme) {
  const AttachmentStyle& style = uiStyle().attachments;
  title_->setText(QStringLiteral("附件 · %1 个").arg(listed.size()));
  labelStyle(title_, style.titleSize, theme.TextMuted, true);
  // Direct children only reaches the header's paperclip; the tiles' own icon buttons sit under
  // tileArea_ and are themed by the setTheme loop at the end.
  for (IconButton* b : tilesBox_->findChildren<IconButton*>(Qt::FindDirectChildrenOnly)) {
    b->setTheme(theme);
    b->setIconColor(theme.TextMuted);
  }
  // The stamp is the message key plus each listed file's name, type and size. Tiles are rebuilt
  // only when it differs, so an unchanged re-render keeps the existing tiles with their hover and
  // fade state.
  std::vector<std::string> stamp;
  const app::MessageKey key = app_.keyOf(m);
  stamp.push_back(key.AccountID + "\n" + key.Folder + "\n" + std::to_string(key.UID) + "\n" + key.LocalID);
  for (const app::Attachment& a : listed) stamp.push_back(a.Filename + "\n" + a.ContentType + "\n" + std::to_string(a.Size));
  if (stamp != tileStamp_) {
    tileStamp_ = stamp;
    for (AttachmentTile* tile : tiles_) {
      flow_->removeWidget(tile);
      delete tile;
    }
    tiles_.clear();
    for (const app::Attachment& a : listed) {
      auto* tile = new AttachmentTile(a, tileArea_);
      // The attachment is captured by value, so the lambda does not depend on the temporary listed
      // vector.
      connect(tile->openButton(), &QAbstractButton::clicked, this, [this, a] {
        if (shown_) app_.openAttachment(*shown_, a);
      });
      connect(tile->saveButton(), &QAbstractButton::clicked, this, [this, a] {
        if (shown_) app_.saveAttachment(*shown_, a);
      });
      flow_->addWidget(tile);
      tiles_.push_back(tile);
    }
  }
  // Runs on every render, so a theme change also reaches tiles that were kept.
  for (AttachmentTile* tile : tiles_) tile->setTheme(theme);
}

void AttachmentStrip::renderLine(const app::Message& m, const Theme& theme) {
  const AttachmentStyle& style = uiStyle().attachments;
  const app::MessageKey key = app_.keyOf(m);
  // Either mark counts as loading. While loading, the spinner stands in for the button, and any
  // stored error is not shown.
  const bool loading = app_.loadingAttachments.contains(key) || app_.loadingBody.contains(key);
  const auto failed = app_.bodyErr.find(key);
  // An entry with an empty message counts as no error.
  const bool error = !loading && failed != app_.bodyErr.end() && !failed->second.empty();
  lineSpinner_->setVisible(loading);
  lineSpinner_->setColor(theme.TextMuted);
  lineButton_->setVisible(!loading);
  lineButton_->setTheme(theme);
  for (IconButton* b : line_->findChildren<IconButton*>()) {
    b->setTheme(theme);
    b->setIconColor(theme.TextMuted);
  }
  if (loading) {
    lineText_->setText(QStringLiteral("正在下载附件…"));
  } else if (error) {
    lineText_->setText(qs(failed->second));
    lineButton_->setText(QStringLiteral("重试"));
  } else {
    lineText_->setText(QStringLiteral("附件尚未下载"));
    lineButton_->setText(QStringLiteral("下载附件"));
  }
  // Only the error text is drawn in Danger; loading and not-yet-downloaded text stay muted.
  labelStyle(lineText_, style.lineSize, error ? theme.Danger : theme.TextMuted);
}

void AttachmentStrip::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  // Draws only a 1-pixel line across the top as the strip's separator; the rest of the strip is
  // not filled.
  p.fillRect(QRect(0, 0, width(), 1), theme_.Border);
}

}  // namespace ui
