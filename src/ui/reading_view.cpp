// The reading pane: header, actions, body, remote-image banner, loading and failure states, attachments.
#include "ui/reading_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <functional>

#include "app/html_patterns.h"
#include "app/html_sanitize.h"
#include "app/list_time.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_menu.h"
#include "ui/kit_style.h"
#include "ui/quick_reply.h"
#include "ui/rich_body_view.h"

namespace ui {

namespace {

// Draft messages carry this prefix in their ID; deleting one passes the rest of the ID, so
// "draft:42" becomes "42".
constexpr std::string_view kDraftPrefix = "draft:";

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool isDraft(const app::Message& m) { return m.ID.starts_with(kDraftPrefix); }

// True for an empty string as well, since all_of over nothing holds; an absent HTML part and one
// of only whitespace are treated alike.
bool blank(const std::string& s) {
  return std::ranges::all_of(s, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Renders run on every invalidate, so a label is touched only when its text really differs.
void setTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

// Joins with the Chinese enumeration comma: ["a", "b"] gives "a、b"; an empty list gives an empty
// string.
QString joined(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& s : list) out << qs(s);
  return out.join(QStringLiteral("、"));
}

// The folder a message is in: its own, else the list's, with the unified inbox read as the inbox.
std::string folderOf(const app::App& app, const app::Message* m) {
  // A message's own folder wins; a null message or one with no folder falls back to the list's
  // folder, so a folderless message in the unified list counts as "inbox".
  if (m != nullptr && !m->Folder.empty()) return m->Folder;
  return app.folder == "unified" ? std::string("inbox") : app.folder;
}

// Every action button takes the reading style's action size, so the row's buttons stay the same
// size.
IconButton* actionButton(const QString& icon, const QString& name, const QString& tooltip, QWidget* parent) {
  auto* b = new IconButton(icon, tooltip, uiStyle().reading.action, parent);
  b->setLabels(name, tooltip);
  return b;
}

// Built from the view's bytes with their length, so the text needs no terminator; escaping keeps
// message text from becoming markup.
QString escaped(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped(); }

}  // namespace

// The paragraph gap scales with the font: a bodySize of 14 and a paragraphSpacing of 0.5 give 7px,
// and a lineHeight of 1.5 gives 150%.
QString bodyStyleSheet(const Theme& theme) {
  const ReadingStyle& style = uiStyle().reading;
  return QStringLiteral("a { color: %1; } p { margin-bottom: %2px; line-height: %3%; }")
      .arg(cssColor(theme.Accent))
      .arg(style.bodySize * style.paragraphSpacing)
      .arg(style.lineHeight * 100);
}

// A zero time gives an empty string, which blanks the date label. The offset is the one in force
// at the message's own instant, not the current one. Hour and minute are padded to two digits, so
// 9:05 shows as "09:05".
QString readingDate(const base::Time& t) {
  if (t.isZero()) return {};
  const base::Time::Fields f = t.inOffset(base::localOffsetAt(t.unix())).fields();
  return QStringLiteral("%1年%2月%3日 %4:%5")
      .arg(f.year)
      .arg(f.month)
      .arg(f.day)
      .arg(f.hour, 2, 10, QLatin1Char('0'))
      .arg(f.minute, 2, 10, QLatin1Char('0'));
}

// Each CR that comes right before an LF is dropped first, so "\r\n\r\n" becomes "\n\n" and splits
// paragraphs like "\n\n" does; a lone CR is kept.
QString plainBodyHTML(const std::string& body, const Theme& theme) {
  std::string text;
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text.push_back(body[i]);
  }
  QString html;
  std::size_t start = 0;
  // The bound is <= so the text after the last "\n\n" is still read. For "a\n\nb" the parts are
  // "a" (start moves to 3) and "b" (start moves to 6 and the loop stops); empty text makes one
  // empty pass.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view part = std::string_view(text).substr(start, end - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front())) != 0) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back())) != 0) part.remove_suffix(1);
    // A part of only whitespace, such as the gap left by four newlines in a row, adds no
    // paragraph.
    if (!part.empty()) {
      // pre-wrap keeps the single newlines and space runs inside a paragraph as the sender wrote
      // them.
      html += QStringLiteral("<p style=\"white-space: pre-wrap;\">");
      // Links are found in the text as written; only what is shown gets places to break.
      std::size_t run = 0;
      // run is declared per paragraph and carried across the pieces between links, so one
      // paragraph's pieces share it and the next paragraph starts again from zero.
      auto shown = [&run](std::string_view piece) { return escaped(app::breakLongWords(piece, run)); };
      std::size_t at = 0;
      for (const app::TextLink& link : app::plainTextLinks(part)) {
        // Link offsets index into part, so the text from the previous link's end up to this link's
        // begin goes out first as plain text.
        html += shown(part.substr(at, link.begin - at));
        html += QStringLiteral("<a href=\"%1\">%2</a>")
                    .arg(qs(link.target).toHtmlEscaped(), shown(part.substr(link.begin, link.end - link.begin)));
        at = link.end;
      }
      html += shown(part.substr(at)) + QStringLiteral("</p>");
    }
    // Skips the two newlines of the separator; after the final part this moves start past the end
    // and ends the loop.
    start = end + 2;
  }
  // No paragraph survived the trimming, so a muted notice stands where the body would be.
  if (html.isEmpty()) {
    html = QStringLiteral("<p style=\"color: %1; font-size: %2px;\">这封邮件没有可显示的正文。</p>")
               .arg(cssColor(theme.TextMuted))
               .arg(uiStyle().reading.emptyBodySize);
  }
  return html;
}

// The empty state and the message pane share the top layout; render shows exactly one of them. In
// the body box, the body view and the load state both stretch, and only one of them is visible at
// a time.
ReadingView::ReadingView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("reading"));
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildEmptyState(), 1);
  pane_ = new QWidget(this);
  auto* column = new QVBoxLayout(pane_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  divider_ = new Divider(Qt::Horizontal, pane_);
  column->addWidget(divider_);
  const ReadingStyle& style = uiStyle().reading;
  auto* bodyBox = new QWidget(pane_);
  auto* bodyColumn = new QVBoxLayout(bodyBox);
  bodyColumn->setContentsMargins(style.bodyPadding);
  bodyColumn->setSpacing(style.bannerGap);
  bodyColumn->addWidget(buildBanner());
  body_ = new RichBodyView(bodyBox);
  body_->setAccessibleName(QStringLiteral("邮件正文"));
  body_->setFrameShape(QFrame::NoFrame);
  body_->setOpener([this](const QString& link) { openLink(link); });
  // Copying a link sets a status line and asks for a redraw so the status is shown.
  body_->setCopier([this](const QString& link) {
    app_.shell().setClipboard(link.toStdString());
    app_.status = "已复制链接";
    app_.invalidate();
  });
  bodyColumn->addWidget(body_, 1);
  bodyColumn->addWidget(buildState(), 1);
  column->addWidget(bodyBox, 1);
  strip_ = new AttachmentStrip(app_, pane_);
  column->addWidget(strip_);
  quickReply_ = new QuickReplyBox(app_, pane_);
  column->addWidget(quickReply_);
  layout->addWidget(pane_, 1);
}

// applyTheme gives the first QLabel it finds under empty_ the title size and the others the hint
// size, so the order of these texts decides which one is the title.
QWidget* ReadingView::buildEmptyState() {
  const ReadingStyle& style = uiStyle().reading;
  empty_ = new QWidget(this);
  auto* column = new QVBoxLayout(empty_);
  column->setSpacing(style.emptyGap);
  column->addStretch(1);
  column->addWidget(decorIcon(QStringLiteral("mail"),
                               IconButtonStyle{style.emptyBox, style.emptyBox, style.emptyIconSize, style.emptyRadius}, empty_),
                    0, Qt::AlignHCenter);
  for (const QString& text : {QStringLiteral("选择一封邮件开始阅读"), QStringLiteral("邮件会缓存到本机，离线也能查看")}) {
    QLabel* label = plainLabel(empty_);
    label->setText(text);
    column->addWidget(label, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  return empty_;
}

QWidget* ReadingView::buildHeader() {
  const ReadingStyle& style = uiStyle().reading;
  auto* header = new QWidget(pane_);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(style.headerPadding);
  column->setSpacing(style.headerGap);

  auto* subjectRow = new QHBoxLayout;
  subjectRow->setSpacing(style.subjectGap);
  subject_ = plainLabel(header, true);
  subjectRow->addWidget(subject_, 1, Qt::AlignTop);
  // The conversation button stays hidden unless renderHeader finds more than one message in the
  // thread.
  thread_ = new TextButton(QString(), header);
  threadMenu_ = new PopoverMenu(thread_);
  bindMenu(thread_, threadMenu_);
  subjectRow->addWidget(thread_, 0, Qt::AlignTop);
  column->addLayout(subjectRow);

  auto* senderRow = new QHBoxLayout;
  senderRow->setSpacing(style.senderGap);
  avatar_ = new Avatar(style.avatarSize, header);
  senderRow->addWidget(avatar_);
  auto* names = new QVBoxLayout;
  names->setSpacing(style.senderLineGap);
  senderName_ = plainLabel(header);
  senderEmail_ = plainLabel(header);
  recipients_ = plainLabel(header);
  // Long names and addresses are cut at the pane's edge rather than widening the pane past its split.
  for (QLabel* label : {senderName_, senderEmail_, recipients_}) {
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  names->addWidget(senderName_);
  names->addWidget(senderEmail_);
  names->addWidget(recipients_);
  senderRow->addLayout(names, 1);
  date_ = plainLabel(header);
  senderRow->addWidget(date_);
  column->addLayout(senderRow);
  column->addWidget(buildActions());
  return header;
}

// The row holds two groups that exclude each other, one for drafts and one for other messages;
// renderHeader shows exactly one of them. Handlers read shown_ at click time, since the buttons
// outlive any one message.
QWidget* ReadingView::buildActions() {
  const ReadingStyle& style = uiStyle().reading;
  actions_ = new QWidget(pane_);
  // A narrow pane cuts the row's end instead of pushing the list split.
  actions_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(actions_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(style.actionGap);

  draftActions_ = new QWidget(actions_);
  auto* draftRow = new QHBoxLayout(draftActions_);
  draftRow->setContentsMargins(0, 0, 0, 0);
  draftRow->setSpacing(style.actionGap);
  continue_ = new PrimaryButton(QString(), QStringLiteral("继续编辑"), draftActions_);
  deleteDraft_ = new TextButton(QStringLiteral("删除草稿"), draftActions_);
  draftRow->addWidget(continue_);
  draftRow->addWidget(deleteDraft_);
  // shown_ is passed on as it is, even when empty.
  connect(continue_, &QAbstractButton::clicked, this, [this] { app_.openDraftMessage(shown_); });
  connect(deleteDraft_, &QAbstractButton::clicked, this, [this] {
    // Guards against a click landing after the message changed, or on one that is not a draft.
    if (!shown_ || !isDraft(*shown_)) return;
    app_.deleteDraft(shown_->ID.substr(kDraftPrefix.size()));
    app_.status = "已删除草稿";
    app_.invalidate();
  });
  row->addWidget(draftActions_);

  messageActions_ = new QWidget(actions_);
  auto* actionRow = new QHBoxLayout(messageActions_);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(style.actionGap);
  // Each action runs only while a message is shown; the button is returned so the star can be kept
  // for its own colouring.
  const auto add = [&](const QString& icon, const QString& name, const QString& tooltip, std::function<void()> act) {
    IconButton* b = actionButton(icon, name, tooltip, messageActions_);
    connect(b, &QAbstractButton::clicked, this, [this, act = std::move(act)] {
      if (shown_) act();
    });
    actionRow->addWidget(b);
    return b;
  };
  add(QStringLiteral("reply"), QStringLiteral("回复"), QStringLiteral("回复"), [this] { app_.openReply(shown_, false); });
  add(QStringLiteral("reply-all"), QStringLiteral("全部回复"), QStringLiteral("全部回复"),
      [this] { app_.openReply(shown_, true); });
  add(QStringLiteral("forward"), QStringLiteral("转发"), QStringLiteral("转发"), [this] { app_.openForward(shown_); });
  // Kept apart because its colour follows the starred state: applyTheme leaves it alone, and
  // renderHeader sets it.
  star_ = add(QStringLiteral("star"), QStringLiteral("星标"), QStringLiteral("切换星标"),
              [this] { app_.toggleStarByID(app_.keyOf(*shown_)); });
  add(QStringLiteral("mail"), QStringLiteral("标记未读"), QStringLiteral("标记未读"),
      [this] { app_.setSeenByID(*shown_, false); });
  add(QStringLiteral("archive"), QStringLiteral("归档"), QStringLiteral("归档"),
      [this] { app_.moveMessage(app_.keyOf(*shown_), "archive"); });
  add(QStringLiteral("trash-2"), QStringLiteral("删除"), QStringLiteral("删除"),
      [this] { app_.moveMessage(app_.keyOf(*shown_), "trash"); });
  // Not made through add: clicking opens a menu whose entries renderMoveMenu refills on each
  // render.
  move_ = actionButton(QStringLiteral("folder"), QStringLiteral("移动"), QStringLiteral("移动到文件夹"), messageActions_);
  moveMenu_ = new PopoverMenu(move_);
  bindMenu(move_, moveMenu_);
  actionRow->addWidget(move_);
  row->addWidget(messageActions_);
  row->addStretch(1);
  toggle_ = new TextButton(QString(), actions_);
  // Flips the app-wide rich/plain choice; the redraw it asks for relabels this button in
  // renderHeader.
  connect(toggle_, &QAbstractButton::clicked, this, [this] {
    app_.richBody = !app_.richBody;
    app_.invalidate();
  });
  row->addWidget(toggle_);
  return actions_;
}

// Starts hidden; renderBody shows it through renderBanner. The one button serves both "show
// images" and "retry", because each of them loads the remote images again.
QWidget* ReadingView::buildBanner() {
  const ReadingStyle& style = uiStyle().reading;
  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("imageBanner"));
  banner_->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(style.bannerPadding);
  row->setSpacing(style.bannerGap);
  row->addWidget(decorIcon(QStringLiteral("eye"),
                           IconButtonStyle{style.bannerIconSize, style.bannerIconSize, style.bannerIconSize, 0}, banner_));
  bannerText_ = plainLabel(banner_);
  row->addWidget(bannerText_, 1);
  bannerSpinner_ = new Spinner(style.bannerIconSize, banner_);
  row->addWidget(bannerSpinner_);
  bannerButton_ = new TextButton(QString(), banner_);
  connect(bannerButton_, &QAbstractButton::clicked, this, [this] {
    if (shown_) app_.loadRemoteImages(*shown_);
  });
  row->addWidget(bannerButton_);
  banner_->hide();
  return banner_;
}

// The loading spinner and the retry button exclude each other; showState picks one by whether an
// error text is given.
QWidget* ReadingView::buildState() {
  const ReadingStyle& style = uiStyle().reading;
  state_ = new QWidget(this);
  auto* column = new QVBoxLayout(state_);
  column->setContentsMargins(style.statePadding);
  column->setSpacing(style.stateGap);
  auto* row = new QHBoxLayout;
  row->setSpacing(style.stateGap);
  stateSpinner_ = new Spinner(style.stateIconSize, state_);
  row->addWidget(stateSpinner_);
  stateText_ = plainLabel(state_, true);
  row->addWidget(stateText_, 1);
  column->addLayout(row);
  retry_ = new TextButton(QStringLiteral("重试"), state_);
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    if (shown_) app_.retryBody(*shown_);
    app_.invalidate();
  });
  column->addWidget(retry_, 0, Qt::AlignLeft);
  column->addStretch(1);
  state_->hide();
  return state_;
}

// Style sheets make Qt re-polish the subtree, so they are set only when the brightness changes.
void ReadingView::applyTheme(const Theme& theme) {
  // The theme is stored on every call even when nothing is restyled, since paintless parts such as
  // showState read colours from the theme passed in.
  theme_ = theme;
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const ReadingStyle& style = uiStyle().reading;
  setStyleSheet(QStringLiteral("#reading { background: %1; } #imageBanner { background: %2; border-radius: %3px; }")
                    .arg(cssColor(theme.Surface), cssColor(theme.SurfaceHover))
                    .arg(style.bannerRadius));
  const QList<QLabel*> emptyTexts = empty_->findChildren<QLabel*>();
  for (int i = 0; i < emptyTexts.size(); ++i) {
    labelStyle(emptyTexts[i], i == 0 ? style.emptyTitleSize : style.emptyHintSize, theme.TextMuted);
  }
  for (IconButton* b : findChildren<IconButton*>()) {
    b->setTheme(theme);
    // The star keeps the colour renderHeader gave it; message actions get the text colour, and
    // every other icon button in the view gets the muted colour.
    b->setIconColor(b == star_ ? b->iconColor() : (b->parentWidget() == messageActions_ ? theme.Text : theme.TextMuted));
  }
  for (KitButton* b : findChildren<KitButton*>()) b->setTheme(theme);
  avatar_->setTheme(theme);
  static_cast<Divider*>(divider_)->setColor(theme.Border);
  for (Spinner* s : findChildren<Spinner*>()) s->setColor(theme.TextMuted);
  labelStyle(subject_, style.subjectSize, theme.Text, true);
  labelStyle(senderName_, style.senderSize, theme.Text, true);
  labelStyle(senderEmail_, style.addressSize, theme.TextMuted);
  labelStyle(recipients_, style.addressSize, theme.TextMuted);
  labelStyle(date_, style.dateSize, theme.TextMuted);
  labelStyle(bannerText_, style.bannerSize, theme.TextMuted);
  threadMenu_->setTheme(theme);
  moveMenu_->setTheme(theme);
  body_->setStyleSheet(QStringLiteral("background: %1; color: %2;").arg(cssColor(theme.Surface), cssColor(theme.Text)));
  body_->setLook(bodyLook(style.bodySize, bodyStyleSheet(theme)));
}

// applyTheme runs first so that everything drawn afterwards uses the current colours. shown_ is
// updated before any early return, so the buttons' handlers see no message once nothing is shown.
void ReadingView::render(const Theme& theme) {
  applyTheme(theme);
  std::optional<app::Message> shown = app_.shownMessage();
  empty_->setVisible(!shown);
  pane_->setVisible(shown.has_value());
  shown_ = shown;
  if (!shown) return;
  const app::Message& m = *shown;
  std::vector<app::Message> members;
  if (app_.threadView) members = app_.threadMessagesFor(&m);
  // With the thread view off, or with no members found, the message stands alone as a one-member
  // thread.
  if (members.empty()) members.push_back(m);
  // The quick-reply text and error belong to one message: another one starts with an empty box.
  if (app_.quickReplyFor != m.ID) {
    app_.quickReply.clear();
    app_.quickReplyErr.clear();
    app_.quickReplyFor = m.ID;
  }
  // Drafts are never marked as shown, and never have remote images loaded for them; images load by
  // themselves only in rich mode.
  if (!isDraft(m)) {
    if (app_.richBody) app_.autoLoadRemoteImages(m);
    app_.markShown(m);
  }
  renderHeader(m, members, theme);
  renderBody(m, theme);
}

void ReadingView::renderHeader(const app::Message& m, const std::vector<app::Message>& members, const Theme& theme) {
  const bool draft = isDraft(m);
  setTextIfChanged(subject_, qs(m.Subject));
  // The conversation button and menu appear only for a real thread, meaning two or more members.
  const bool threaded = app_.threadView && members.size() > 1;
  thread_->setVisible(threaded);
  if (threaded) renderThreadMenu(m, members);
  avatar_->setName(draft ? QStringLiteral("草稿") : qs(m.FromName));
  setTextIfChanged(senderName_, draft ? QStringLiteral("草稿") : qs(m.FromName));
  // The address text is still set while it is hidden, so it is current once the label is shown
  // again.
  senderEmail_->setVisible(!draft);
  setTextIfChanged(senderEmail_, qs(m.FromEmail));
  // Recipients are shown only where they matter: on drafts and on mail in "sent". For To ["a","b"]
  // the label reads "收件人：a、b".
  const bool showTo = !m.To.empty() && (draft || folderOf(app_, &m) == "sent");
  recipients_->setVisible(showTo);
  setTextIfChanged(recipients_, QStringLiteral("收件人：") + joined(m.To));
  setTextIfChanged(date_, readingDate(m.Date));
  draftActions_->setVisible(draft);
  messageActions_->setVisible(!draft);
  star_->setIconColor(m.Starred ? theme.Warning : theme.Text);
  const bool hasHTML = !blank(m.HTML);
  // The rich/plain toggle appears only on non-drafts with a non-blank HTML part.
  toggle_->setVisible(hasHTML && !draft);
  toggle_->setText(app_.richBody ? QStringLiteral("纯文本") : QStringLiteral("富文本"));
  // Drafts hide the message actions, so their move menu is not built.
  if (!draft) renderMoveMenu(m);
}

void ReadingView::renderThreadMenu(const app::Message& m, const std::vector<app::Message>& members) {
  thread_->setText(QStringLiteral("对话 %1 封").arg(members.size()));
  QStringList texts;
  // Mirrors what itemTexts returns, so the comparison below holds. "A & B · 10:30" on the shown
  // message is stamped "A && B · 10:30" with the mark added.
  QStringList stamp;  // as itemTexts() gives them back: "&" doubled, a mark on the checked item
  const base::Time now = app_.shell().now();
  for (const app::Message& member : members) {
    texts << QStringLiteral("%1 · %2").arg(qs(member.FromName), qs(app::formatListTime(member.Date, now)));
    stamp << QString(texts.back()).replace(QLatin1Char('&'), QStringLiteral("&&")) +
                 (member.ID == m.ID ? QStringLiteral("\x01") : QString());
  }
  // Rebuilt only when it changed, so an open menu is not pulled from under the pointer by a redraw.
  if (stamp == threadMenu_->itemTexts()) return;
  threadMenu_->clear();
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const app::Message& member = members[static_cast<std::size_t>(i)];
    // The cursor's message is the one shown; its row stays the conversation's.
    threadMenu_->addCheck(texts[i], member.ID == m.ID, [this, id = member.ID, key = app_.keyOf(member)](bool) {
      // The thread focus picks which member is shown, while the cursor moves to that member's key.
      app_.threadFocusID = id;
      app_.cursor = key;
      app_.invalidate();
    });
  }
}

void ReadingView::renderMoveMenu(const app::Message& m) {
  const std::string current = folderOf(app_, &m);
  std::vector<const app::Folder*> targets;
  for (const app::Folder& f : app_.folders) {
    // The current folder and the folders that cannot hold a moved message (unified, starred,
    // drafts) are left out of the targets.
    if (f.ID == current || f.ID == "unified" || f.ID == "starred" || f.ID == "drafts") continue;
    targets.push_back(&f);
  }
  QStringList texts;
  // "&" is doubled to match what itemTexts gives back, so an unchanged list can skip the rebuild.
  for (const app::Folder* f : targets) texts << qs(f->Name).replace(QLatin1Char('&'), QStringLiteral("&&"));
  if (app_.folders.empty()) texts << QStringLiteral("没有可用文件夹");
  // An empty menu is never treated as up to date, so the menu is cleared again on each render when
  // every folder was left out.
  if (texts == moveMenu_->itemTexts() && !moveMenu_->actions().isEmpty()) return;
  moveMenu_->clear();
  for (const app::Folder* f : targets) {
    moveMenu_->addPlain(qs(f->Name), [this, id = f->ID] {
      // The target is fixed at build time, but the message is read at click time through shown_.
      if (shown_) app_.moveMessage(app_.keyOf(*shown_), id);
    });
  }
  // When no folders are known at all, a disabled entry says so, so the menu never opens empty.
  if (app_.folders.empty()) moveMenu_->addPlain(QStringLiteral("没有可用文件夹"), {})->setEnabled(false);
}

void ReadingView::renderBody(const app::Message& m, const Theme& theme) {
  const bool draft = isDraft(m);
  const app::MessageKey key = app_.keyOf(m);
  // Counts as present when there is text to show, when the message is a draft or a demo message,
  // or when its body is known to be empty; otherwise the body is fetched and the loading or error
  // state stands in.
  const bool present = draft || !m.Body.empty() || !m.HTML.empty() || m.AccountID == app::kDemoAccountID ||
                       app_.emptyBodies.contains(key);
  if (!present) {
    app_.ensureBody(m);
    const auto failed = app_.bodyErr.find(key);
    const bool error = failed != app_.bodyErr.end() && !failed->second.empty();
    showState(error ? qs(failed->second) : QString(), theme);
    strip_->hide();
    quickReply_->hide();
    return;
  }
  // Attachments are fetched only when the message says it has files but none are listed yet, and
  // never for demo messages or drafts.
  if (m.HasFiles && m.Attachments.empty() && m.AccountID != app::kDemoAccountID && !draft) app_.ensureAttachments(m);

  // The stamp names one form of the body: message key, rich or plain, HTML version, a hash of the
  // text, brightness, and whether it is only a preview. Any difference means a different form; the
  // brightness is included because the HTML carries theme colours.
  BodyStamp stamp{key, false, 0, std::hash<std::string>{}(m.Body), theme.dark, false};
  const app::SanitizedHTML* display = nullptr;
  bool blockedImages = false;
  bool waiting = false;  // the whole display HTML is still being made on a worker
  if (app_.richBody && !draft && !blank(m.HTML)) {
    display = app_.readyDisplayHTML(m);
    waiting = display == nullptr;
    if (waiting) {
      // Meanwhile the top of the message, when the worker has made it.
      display = app_.displayPreview(m);
      stamp.partial = display != nullptr;
    } else {
      // Blocked images are known only from the full HTML, never from the preview.
      blockedImages = !display->remoteImages.empty();
    }
    if (display != nullptr && display->hasContent) {
      stamp.rich = true;
      stamp.version = display->version;
      stamp.text = std::hash<std::string>{}(display->html);
    } else {
      // Rich HTML without content falls back to the plain text, and the stamp stays a plain one.
      display = nullptr;
    }
  }
  // A build for something else (another message, another form) is not wanted any more.
  if (building_ && *building_ != stamp) {
    body_->cancelBuild();
    building_.reset();
  }
  // While the worker is still making the full HTML and no preview exists, there is nothing new to
  // show.
  const bool available = !waiting || stamp.partial;
  // One build runs at a time; a stamp equal to the one on screen needs no work.
  if (available && onScreen_ != stamp && !building_) {
    const QString html = display != nullptr ? qs(display->html) : plainBodyHTML(m.Body, theme);
    // Short HTML is shown right away; longer HTML is built by buildBody and shown in the callback.
    if (html.size() <= kBuildHereChars) {
      body_->showBody(html, display != nullptr);
      onScreen_ = stamp;
    } else {
      building_ = stamp;
      body_->buildBody(html, display != nullptr, [this, stamp](std::unique_ptr<BodyDocument> document) {
        building_.reset();
        // The same message in another form (its top, the other theme) gives way where the reader is.
        const int scroll = onScreen_ && onScreen_->key == stamp.key ? body_->verticalScrollBar()->value() : 0;
        body_->showDocument(std::move(document));
        if (scroll > 0) body_->scrollToY(scroll);
        onScreen_ = stamp;
        // Another render is asked for so the banner and the load state catch up with the form now
        // on screen.
        app_.invalidate();
      });
    }
  }
  // While the next form is made, the one shown stays if it is of this message; else the loading state.
  const bool settling = waiting || building_.has_value();
  // Switching theme on a large message changes only the brightness in the stamp: the old form of
  // that message stays visible until the build ends, instead of a spinner.
  if (onScreen_ == stamp || (onScreen_ && onScreen_->key == key && settling)) {
    state_->hide();
    body_->show();
  } else {
    showState({}, theme);
  }
  // A message made only of remote images has nothing to show while they are blocked; the banner still
  // offers them over the plain text, or they could never be allowed.
  if (!settling && (stamp.rich || blockedImages)) {
    renderBanner(m);
  } else {
    banner_->hide();
  }
  if (m.HasFiles && !draft) {
    strip_->render(m, theme);
  } else {
    strip_->hide();
  }
  // Drafts have no quick-reply box.
  quickReply_->setVisible(!draft);
  if (!draft) quickReply_->render(m, theme);
}

// The body's place while it loads (errorText empty) or after its load failed.
void ReadingView::showState(const QString& errorText, const Theme& theme) {
  const ReadingStyle& style = uiStyle().reading;
  const bool error = !errorText.isEmpty();
  stateSpinner_->setVisible(!error);
  retry_->setVisible(error);
  setTextIfChanged(stateText_, error ? errorText : QStringLiteral("正在加载邮件…"));
  labelStyle(stateText_, error ? style.errorSize : style.stateSize, error ? theme.Danger : theme.TextMuted);
  state_->show();
  body_->hide();
  banner_->hide();
}

void ReadingView::renderBanner(const app::Message& m) {
  // The banner is visible only while images are blocked, loading or failed; any other state hides
  // it.
  const app::App::RemoteImageState state = app_.remoteImageState(m);
  using State = app::App::RemoteImageState;
  banner_->setVisible(state == State::Blocked || state == State::Loading || state == State::Failed);
  bannerSpinner_->setVisible(state == State::Loading);
  // Its action reloads the images, so it is hidden while a load is in progress and reads "retry"
  // after a failure.
  bannerButton_->setVisible(state != State::Loading);
  if (state == State::Loading) {
    setTextIfChanged(bannerText_, QStringLiteral("正在加载远程图片…"));
  } else if (state == State::Failed) {
    setTextIfChanged(bannerText_, QStringLiteral("远程图片未能加载"));
    bannerButton_->setText(QStringLiteral("重试"));
  } else {
    setTextIfChanged(bannerText_, QStringLiteral("远程图片已阻止"));
    bannerButton_->setText(QStringLiteral("显示图片"));
  }
}

// The system handler is a toolkit call, so it runs here on the main loop like the attachments' opening.
void ReadingView::openLink(const QString& link) {
  // A failure is reported through the app's error line with the handler's message, and a redraw is
  // asked for so that it appears.
  if (const base::Error e = app_.shell().openURL(link.toStdString())) {
    app_.err = "无法打开链接：" + e.message();
    app_.invalidate();
  }
}

}  // namespace ui
