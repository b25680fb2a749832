// The compose window: render from the compose state, inputs and buttons into it and the App's operations.
#include "ui/compose_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/compose_state.h"
#include "app/compose_text.h"
#include "ui/icons.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/screen_parts.h"
#include "ui/window_controls.h"

namespace ui {

namespace {

// Converts UTF-8 std::string text into a QString.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Recipients' placeholder: a reserved example domain, never a real mailbox.
const QString kExampleAddress = QStringLiteral("name@example.com");

// "添加附件": the paperclip and the text on one line, drawn like the kit's text buttons.
class AttachButton final : public KitButton {
 public:
  // The accessible name and tooltip repeat the visible text, since the paperclip icon carries no
  // label of its own.
  explicit AttachButton(QWidget* parent) : KitButton(parent) {
    setText(QStringLiteral("添加附件"));
    setAccessibleName(text());
    setToolTip(text());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // The width is the icon, the gap, the text advance and the horizontal padding added together.
  // With a 14 px icon, a 6 px gap, 56 px of text and 12 px padding on each side, the width is 100
  // px. The height is the taller of icon and text line plus the vertical padding. paintEvent lays
  // the content out with the same numbers.
  [[nodiscard]] QSize sizeHint() const override {
    const TextButtonStyle& s = uiStyle().textButton;
    const int icon = composeStyle().attachIconSize;
    const QFontMetrics metrics(fontAt(s.fontSize));
    return {icon + uiStyle().primaryButton.gap + metrics.horizontalAdvance(text()) + s.padding.left() + s.padding.right(),
            std::max(icon, metrics.height()) + s.padding.top() + s.padding.bottom()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TextButtonStyle& s = uiStyle().textButton;
    const int iconSize = composeStyle().attachIconSize;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme().Border, 1));
    // Pressed takes precedence over hovered, and hovered over the resting Surface colour.
    p.setBrush(isDown() ? theme().SurfacePressed : hovered() ? theme().SurfaceHover : theme().Surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
    const QRect content = rect().marginsRemoved(s.padding);
    const QPixmap icon = icons().pixmap(QStringLiteral("paperclip"), iconSize, theme().Text, devicePixelRatioF());
    // The icon is centred on the content's vertical midline, then nudged down one pixel.
    p.drawPixmap(content.left(), content.center().y() - iconSize / 2 + 1, icon);
    p.setFont(fontAt(s.fontSize));
    p.setPen(theme().Text);
    // The text starts after the icon and the same gap that sizeHint counts.
    p.drawText(content.adjusted(iconSize + uiStyle().primaryButton.gap, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               text());
    // Drawn last so the focus ring sits above the fill and the content.
    paintFocusRing(p, s.radius);
  }
};

// Creates a ScreenText with the given size, weight and tone, and sets its text.
ScreenText* screenText(const QString& value, double size, bool bold, ScreenText::Tone tone, QWidget* parent) {
  auto* label = new ScreenText(size, bold, tone, parent);
  label->setText(value);
  return label;
}

// A labelled row: the label 60 wide in TextMuted, then the control growing.
QHBoxLayout* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
  // The label's width is fixed so that the controls of every labelled row start at the same x.
  const ComposeStyle& s = composeStyle();
  auto* row = bareRow(s.rowGap);
  ScreenText* text = screenText(label, s.labelSize, false, ScreenText::Tone::Muted, parent);
  text->setFixedWidth(s.labelWidth);
  // The label names the control as its buddy.
  text->setBuddy(control);
  row->addWidget(text);
  row->addWidget(control, 1);
  return row;
}

}  // namespace

const ComposeStyle& composeStyle() {
  // A function-local static, so it is built once on first use and every caller shares the same
  // instance.
  static const ComposeStyle s;
  return s;
}

// The stacked pages hold the empty page and the editor; render switches between them depending on
// whether a compose state exists.
ComposeView::ComposeView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  caption_ = new CaptionStrip(this);
  column->addWidget(caption_);
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_, 1);

  empty_ = screenText(QStringLiteral("没有正在编辑的邮件"), composeStyle().valueSize, false, ScreenText::Tone::Muted, pages_);
  empty_->setAlignment(Qt::AlignCenter);
  pages_->addWidget(empty_);

  editor_ = new QWidget(pages_);
  auto* editorColumn = new QVBoxLayout(editor_);
  editorColumn->setContentsMargins(0, 0, 0, 0);
  editorColumn->setSpacing(0);
  editorColumn->addWidget(buildTopBar(editor_));
  topBorder_ = new Divider(Qt::Horizontal, editor_);
  editorColumn->addWidget(topBorder_);
  scroll_ = new QScrollArea(editor_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Without a horizontal scroll bar, the resizable form follows the viewport's width, and only the
  // vertical direction scrolls.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(buildForm(scroll_));
  // The window's background shows through (setWidget turned the filling on).
  scroll_->widget()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  editorColumn->addWidget(scroll_, 1);
  pages_->addWidget(editor_);
}

QWidget* ComposeView::buildTopBar(QWidget* parent) {
  const ComposeStyle& s = composeStyle();
  topBar_ = new QWidget(parent);
  topBar_->setFixedHeight(s.topBarHeight);
  // The bar fills its own background from its palette's Window colour, which restyle sets to
  // Surface.
  topBar_->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(s.topBarPadding);
  row->setSpacing(s.topBarGap);
  title_ = screenText(QStringLiteral("写邮件"), s.titleSize, true, ScreenText::Tone::Text, topBar_);
  row->addWidget(title_);
  row->addStretch(1);
  // The error may be long (a server's words): cut to the room there is, the whole text in the tooltip.
  err_ = new ElidedLabel(s.errorSize, false, topBar_);
  // A Preferred policy lets the layout shrink the label when the bar runs short, so the send and
  // cancel buttons stay visible.
  err_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  row->addWidget(err_);
  send_ = new PrimaryButton(QString(), QStringLiteral("发送"), topBar_);
  connect(send_, &QAbstractButton::clicked, this, [this] {
    // Ignored while a send is in flight, so a second click does not send again. The render right
    // after shows the button's busy state at once.
    if (!app_.compose || app_.compose->sending) return;
    app_.sendCompose();
    render();
  });
  cancel_ = new TextButton(QStringLiteral("取消"), topBar_);
  connect(cancel_, &QAbstractButton::clicked, this, [this] { app_.closeCompose(); });
  row->addWidget(send_);
  row->addWidget(cancel_);
  new DragArea(topBar_);
  return topBar_;
}

// A pointer to a string member of ComposeState lets one helper serve the to, cc, bcc and subject
// fields.
QLineEdit* ComposeView::input(QVBoxLayout* column, const QString& label, const QString& placeholder,
                              std::string app::ComposeState::* member, QWidget* parent) {
  QLineEdit* field = screenField(label, placeholder, parent);
  // Straight into the state, so a redraw, a draft save or a send sees what is typed now.
  connect(field, &QLineEdit::textChanged, this, [this, member](const QString& text) {
    // render sets every field from the state while rendering_ is true; the guard keeps those
    // programmatic changes from being written back, so only the user's edits reach the state.
    if (rendering_ || !app_.compose) return;
    (*app_.compose).*member = text.toStdString();
  });
  column->addLayout(labelledRow(label, field, parent));
  return field;
}

QWidget* ComposeView::buildForm(QWidget* parent) {
  const ComposeStyle& s = composeStyle();
  auto* form = new QWidget(parent);
  const int pad = s.contentPadding;
  QVBoxLayout* column = columnIn(form, QMargins(pad, pad, pad, pad), s.contentGap);

  sender_ = new ElidedLabel(s.valueSize, false, form);
  column->addLayout(labelledRow(QStringLiteral("发件人"), sender_, form));
  to_ = input(column, QStringLiteral("收件人"), kExampleAddress, &app::ComposeState::to, form);

  ccRows_ = new QWidget(form);
  // Cc and bcc share one container, so one visibility toggle in render shows or hides both rows.
  // That container and the "添加抄送/密送" button row are always shown opposite each other.
  QVBoxLayout* ccColumn = columnIn(ccRows_, {}, s.contentGap);
  cc_ = input(ccColumn, QStringLiteral("抄送"), kExampleAddress, &app::ComposeState::cc, ccRows_);
  bcc_ = input(ccColumn, QStringLiteral("密送"), kExampleAddress, &app::ComposeState::bcc, ccRows_);
  column->addWidget(ccRows_);
  ccButtonRow_ = new QWidget(form);
  QHBoxLayout* ccButtonLayout = bareRow(0);
  ccButtonRow_->setLayout(ccButtonLayout);
  auto* showCc = new TextButton(QStringLiteral("添加抄送/密送"), ccButtonRow_);
  // The click renders first so the cc row is visible when it takes focus.
  connect(showCc, &QAbstractButton::clicked, this, [this] {
    if (!app_.compose) return;
    app_.compose->showCc = true;
    render();
    cc_->setFocus();
  });
  ccButtonLayout->addWidget(showCc);
  ccButtonLayout->addStretch(1);
  column->addWidget(ccButtonRow_);

  subject_ = input(column, QStringLiteral("主题"), QString(), &app::ComposeState::subject, form);

  body_ = new QTextEdit(form);
  // Only plain text goes in: pasted rich text arrives as its text, and the body is sent as typed.
  body_->setAcceptRichText(false);
  body_->setAccessibleName(QStringLiteral("正文"));
  body_->setPlaceholderText(QStringLiteral("写点什么…"));
  body_->setMinimumHeight(s.bodyMinHeight);
  body_->setTabChangesFocus(true);
  // The single space makes the document differ from the empty text, so the showBody call below
  // does not return early and does apply the line-height format.
  body_->setPlainText(QStringLiteral(" "));
  showBody({});  // the empty body gets its line height too
  connect(body_, &QTextEdit::textChanged, this, [this] {
    if (rendering_ || !app_.compose) return;
    // Format changes and an input method's composition report here too; only committed text counts.
    std::string text = body_->toPlainText().toStdString();
    // Assigns only when the plain text has actually changed, so signals that leave the text as it
    // was do not touch the state.
    if (text != app_.compose->body) app_.compose->body = std::move(text);
  });
  column->addWidget(body_);

  QHBoxLayout* attachRow = bareRow(s.attachGap);
  auto* attach = new AttachButton(form);
  connect(attach, &QAbstractButton::clicked, this, [this] { app_.addComposeAttachments(); });
  count_ = new ScreenText(s.countSize, false, ScreenText::Tone::Muted, form);
  addOriginal_ = new TextButton(QStringLiteral("添加原附件"), form);
  // The render shows the button disabled with its downloading text once the App sets
  // wantsOriginalAttachments.
  connect(addOriginal_, &QAbstractButton::clicked, this, [this] {
    app_.addOriginalAttachments();
    render();
  });
  attachRow->addWidget(attach, 0, Qt::AlignVCenter);
  attachRow->addWidget(count_, 0, Qt::AlignVCenter);
  attachRow->addStretch(1);
  attachRow->addWidget(addOriginal_, 0, Qt::AlignVCenter);
  column->addLayout(attachRow);

  attachmentRows_ = new QWidget(form);
  attachmentRowsLayout_ = new QVBoxLayout(attachmentRows_);
  attachmentRowsLayout_->setContentsMargins(0, 0, 0, 0);
  attachmentRowsLayout_->setSpacing(s.attachGap);
  column->addWidget(attachmentRows_);

  note_ = screenText(QStringLiteral("原邮件附件还没有下载；打开原邮件里的附件后再转发，或在此手动添加"), s.noteSize, false,
                     ScreenText::Tone::Muted, form);
  // Word wrap lets the long note break into lines within the form's width.
  note_->setWordWrap(true);
  column->addWidget(note_);
  column->addStretch(1);
  return form;
}

void ComposeView::showBody(const std::string& text) {
  const QString value = qs(text);
  // Returning on equal text keeps the cursor, selection and undo history while the user types,
  // because each render passes back the same body it just received.
  if (body_->toPlainText() == value) return;
  // setPlainText replaces the document and drops its block formats, so the line height has to be
  // merged again afterwards.
  body_->setPlainText(value);
  // Line height 1.5 for every paragraph; paragraphs typed later inherit it from the one they split from.
  QTextBlockFormat format;
  format.setLineHeight(composeStyle().bodyLineHeightPercent, QTextBlockFormat::ProportionalHeight);
  QTextCursor all(body_->document());
  all.select(QTextCursor::Document);
  // Part of setting the text, not an edit the user could undo.
  body_->document()->setUndoRedoEnabled(false);
  all.mergeBlockFormat(format);
  body_->document()->setUndoRedoEnabled(true);
}

void ComposeView::restyle() {
  const ComposeStyle& s = composeStyle();
  QWidget* top = window();
  // Palette and style sheet go on the top-level window so every child inherits them. The widgets
  // themed by type below are the ones that paint their own colours.
  top->setPalette(paletteFor(theme_));
  top->setStyleSheet(styleSheetFor(theme_));
  QPalette bar = topBar_->palette();
  bar.setColor(QPalette::Window, theme_.Surface);
  topBar_->setPalette(bar);
  topBorder_->setColor(theme_.Border);
  for (auto* text : findChildren<ScreenText*>()) text->setTheme(theme_);
  for (auto* icon : findChildren<IconLabel*>()) icon->setTheme(theme_);
  for (auto* button : findChildren<KitButton*>()) button->setTheme(theme_);
  for (QLineEdit* field : {to_, cc_, bcc_, subject_}) styleField(field, theme_, s.inputFontSize, s.inputHeight);
  sender_->setColor(theme_.Text);
  err_->setColor(theme_.Danger);
  const QMargins& pad = s.bodyPadding;
  // Padding is written in CSS order (top, right, bottom, left). The font size is given in points,
  // taken from the kit font for bodyFontSize.
  body_->setStyleSheet(QStringLiteral("QTextEdit { font-size: %1pt; color: %2; background: %3; border: 1px solid %4;"
                                      " border-radius: %5px; padding: %6px %7px %8px %9px;"
                                      " selection-background-color: %10; }"
                                      " QTextEdit:focus { border-color: %11; }")
                           .arg(fontAt(s.bodyFontSize).pointSizeF())
                           .arg(cssColor(theme_.Text), cssColor(theme_.Surface), cssColor(theme_.Border))
                           .arg(theme_.Radius)
                           .arg(pad.top())
                           .arg(pad.right())
                           .arg(pad.bottom())
                           .arg(pad.left())
                           .arg(cssColor(theme_.Selection), cssColor(theme_.Accent)));
  // restyle runs before renderAttachments within render, so the cleared key forces that call to
  // rebuild the rows.
  attachmentsKey_.clear();  // the rows are drawn again in the new colours
}

void ComposeView::render() {
  // The theme follows the shell's dark setting, and the heavy restyle runs only on the first
  // render or when dark and light switch.
  const Theme theme = ostraTheme(currentThemeIsDark(app_.shell()));
  const bool restyled = !themeApplied_ || theme.dark != theme_.dark;
  theme_ = theme;
  themeApplied_ = true;
  if (restyled) restyle();
  caption_->render(chromeFor(app_, app_.composeWin), theme_);
  const std::shared_ptr<app::ComposeState> state = app_.compose;
  if (!state) {
    pages_->setCurrentWidget(empty_);
    // Resetting shown_ makes the next compose state count as fresh, even if the App reuses the
    // same object.
    shown_.reset();
    return;
  }
  pages_->setCurrentWidget(editor_);
  rendering_ = true;
  // shown_ is compared with the current state by identity; opening a new compose replaces the
  // ComposeState object, which resets the scroll and focus below. Re-renders of the same compose
  // keep where the user is.
  const bool fresh = shown_.lock() != state;
  shown_ = state;

  const app::Account* account = app_.composeAccount();
  sender_->setText(account ? qs(account->Email) : QString());
  showText(to_, state->to);
  showText(cc_, state->cc);
  showText(bcc_, state->bcc);
  showText(subject_, state->subject);
  showBody(state->body);
  ccRows_->setVisible(state->showCc);
  ccButtonRow_->setVisible(!state->showCc);

  err_->setText(qs(state->err));
  err_->setVisible(!state->err.empty());
  // The send button shows "正在发送…" for as long as the state reports sending.
  send_->setBusy(state->sending, QStringLiteral("正在发送…"));

  count_->setPlain(QStringLiteral("%1 个附件").arg(state->attachments.size()));
  renderAttachments(*state);
  // The add-original button only applies to a forward whose original message reports files.
  const bool forwardWithFiles =
      state->mode == app::ComposeMode::Forward && state->original && state->original->HasFiles;
  addOriginal_->setVisible(forwardWithFiles);
  addOriginal_->setEnabled(!state->wantsOriginalAttachments);
  addOriginal_->setText(state->wantsOriginalAttachments ? QStringLiteral("正在下载原附件…") : QStringLiteral("添加原附件"));
  addOriginal_->setAccessibleName(addOriginal_->text());
  addOriginal_->updateGeometry();
  // The note appears only for such a forward while no attachment has been added yet.
  note_->setVisible(forwardWithFiles && state->attachments.empty());
  rendering_ = false;

  if (fresh) {
    // A new message starts at its top, in the first field there is to fill.
    scroll_->verticalScrollBar()->setValue(0);
    // A reply or forward with recipients already filled starts in the body at its first character;
    // an empty recipient line takes focus first.
    QWidget* first = state->to.empty() ? static_cast<QWidget*>(to_) : static_cast<QWidget*>(body_);
    first->setFocus(Qt::OtherFocusReason);
    if (first == body_) body_->moveCursor(QTextCursor::Start);
  }
}

void ComposeView::renderAttachments(const app::ComposeState& state) {
  const ComposeStyle& s = composeStyle();
  // The key is each attachment's file name and size in order, so only a change of the list, or a
  // restyle that clears the key, rebuilds the rows.
  QStringList key;
  for (const mail::Attachment& a : state.attachments) key << qs(a.Filename) << QString::number(a.Size);
  // Visibility is set before the early return, so emptying the list hides the rows even when the
  // key is unchanged.
  attachmentRows_->setVisible(!state.attachments.empty());
  if (key == attachmentsKey_) return;
  attachmentsKey_ = key;
  removeRowsLater(attachmentRowsLayout_);
  for (std::size_t i = 0; i < state.attachments.size(); ++i) {
    const mail::Attachment& a = state.attachments[i];
    auto* row = new Panel(attachmentRows_);
    row->setColors(theme_.SurfaceHover, QColor(), 0, s.attachmentRadius);
    row->setAccessibleName(qs(a.Filename));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(s.attachmentPadding);
    layout->setSpacing(s.attachGap);
    auto* clip = new IconLabel(QStringLiteral("paperclip"), s.attachIconSize, IconLabel::Tone::Muted, row);
    clip->setTheme(theme_);
    auto* name = new ElidedLabel(s.nameSize, false, row);
    name->setText(qs(a.Filename));
    name->setColor(theme_.Text);
    ScreenText* size = screenText(qs(app::formatBytes(a.Size)), s.sizeSize, false, ScreenText::Tone::Muted, row);
    size->setTheme(theme_);
    auto* remove = new IconButton(QStringLiteral("x"), QStringLiteral("移除"), s.removeButton, row);
    remove->setLabels(QStringLiteral("移除附件"), QStringLiteral("移除"));
    remove->setTheme(theme_);
    // Each remove button captures its position in the list. The rows are rebuilt whenever the key
    // changes, which keeps the captured positions in line with the list.
    connect(remove, &QAbstractButton::clicked, this, [this, i] { removeAttachment(i); });
    layout->addWidget(clip);
    layout->addWidget(name, 1);
    layout->addWidget(size);
    layout->addWidget(remove);
    attachmentRowsLayout_->addWidget(row);
    // A widget added to an already visible parent stays hidden until it is shown explicitly.
    row->show();
  }
}

void ComposeView::removeAttachment(std::size_t index) {
  // An index beyond the list, or a click with no compose open, is ignored.
  if (!app_.compose || index >= app_.compose->attachments.size()) return;
  app::ComposeState& state = *app_.compose;
  const auto at = static_cast<std::ptrdiff_t>(index);
  state.attachments.erase(state.attachments.begin() + at);
  // attachmentPaths is trimmed only when it reaches that index, because it may be shorter than the
  // attachment list.
  if (index < state.attachmentPaths.size()) state.attachmentPaths.erase(state.attachmentPaths.begin() + at);
  render();
  // The view renders at once, then tells the App that the compose state has changed.
  app_.invalidateCompose();
}

void ComposeView::showEvent(QShowEvent* event) {
  // The first render happens before the first paint, so a dark window never flashes the light palette.
  if (!themeApplied_) render();
  QWidget::showEvent(event);
}

}  // namespace ui
