// The sidebar: render from the App, controls into App operations.
#include "ui/sidebar_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "ui/icons.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_menu.h"
#include "ui/kit_style.h"
#include "ui/list_models.h"

namespace ui {

namespace {

// Reads the std::string's bytes as UTF-8 (QString::fromStdString), for the App's account and
// status fields.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Installs a horizontal layout on box, which owns it, with the given margins and spacing, and
// returns it so the caller can add the row's widgets.
QHBoxLayout* rowIn(QWidget* box, const QMargins& padding, int gap) {
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(padding);
  row->setSpacing(gap);
  return row;
}

// The account button's face; its children only show, the button takes the clicks.
class AccountTrigger final : public KitButton {
 public:
  using KitButton::KitButton;

 protected:
  // The rounded fill is drawn only while hovered or pressed, with the pressed colour taking
  // precedence. It is inset by folderInset on both sides and uses folderRadius, so it lines up
  // with the folder rows below. The focus ring is painted in every state.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered() || isDown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(isDown() ? theme().SurfacePressed : theme().Surface);
      p.drawRoundedRect(rect().adjusted(uiStyle().sidebar.folderInset, 0, -uiStyle().sidebar.folderInset, 0),
                        uiStyle().sidebar.folderRadius, uiStyle().sidebar.folderRadius);
    }
    paintFocusRing(p, uiStyle().sidebar.folderRadius);
  }
};

// The outbox line's face: icon and count, a click opens the outbox. Hover brightens the text instead of
// filling a background, so the line keeps its layout.
class OutboxOpener final : public KitButton {
 public:
  // hover is called from enterEvent and leaveEvent, so it must be callable as soon as the pointer
  // can reach the button.
  OutboxOpener(QWidget* parent, std::function<void(bool hovered)> hover) : KitButton(parent), hover_(std::move(hover)) {}

 protected:
  // The base handler runs first, so KitButton's own hover state is current before the callback
  // reacts.
  void enterEvent(QEnterEvent* event) override {
    KitButton::enterEvent(event);
    hover_(true);
  }
  void leaveEvent(QEvent* event) override {
    KitButton::leaveEvent(event);
    hover_(false);
  }
  // Only the focus ring is painted, with no background in any state. The visible face comes from
  // the icon and text children, which the hover callback recolours.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(p, uiStyle().sidebar.folderRadius);
  }

 private:
  std::function<void(bool)> hover_;
};

}  // namespace

// The avatar, the two text lines and the chevron are laid out inside the trigger and made
// transparent for mouse events, so every click and hover lands on the trigger itself.
AccountHeader::AccountHeader(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const SidebarStyle& s = uiStyle().sidebar;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  trigger_ = new AccountTrigger(this);
  // A long address is cut, never allowed to widen the sidebar.
  trigger_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  outer->addWidget(trigger_);
  QHBoxLayout* row = rowIn(trigger_, s.accountPadding, s.accountGap);
  avatar_ = new Avatar(s.avatarSize, trigger_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(s.accountTitleGap);
  title_ = new ElidedLabel(s.accountTitleSize, true, trigger_);
  subtitle_ = new ElidedLabel(s.accountSubtitleSize, false, trigger_);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  chevron_ = new QLabel(trigger_);
  chevron_->setFixedSize(s.chevronSize, s.chevronSize);
  row->addWidget(avatar_);
  row->addLayout(texts, 1);
  row->addWidget(chevron_);
  for (QWidget* w : std::initializer_list<QWidget*>{avatar_, title_, subtitle_, chevron_}) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  menu_ = new PopoverMenu(trigger_);
  // The callback writes the App's open state only when it differs and never while render runs.
  // Without the guard, render's own popupBelow or hide would feed back into the App.
  bindMenu(trigger_, menu_, [this](bool open) {
    if (rendering_ || app_.accountMenu == open) return;
    app_.accountMenu = open;
  });
}

void AccountHeader::render(const Theme& theme) {
  rendering_ = true;
  const SidebarStyle& s = uiStyle().sidebar;
  // With no active account, the header shows the texts that invite adding one. The add entry in
  // renderMenu leads to the same setup flow.
  const app::Account* account = app_.activeAccountRecord();
  const QString title = account ? qs(account->Name) : QStringLiteral("添加账户");
  const QString subtitle = account ? qs(account->Email) : QStringLiteral("连接你的邮箱");
  title_->setText(title);
  subtitle_->setText(subtitle);
  title_->setColor(theme.Text);
  subtitle_->setColor(theme.TextMuted);
  avatar_->setName(title);
  avatar_->setTheme(theme);
  trigger_->setTheme(theme);
  // If the account name is empty, screen readers get the address instead.
  trigger_->setAccessibleName(title.isEmpty() ? subtitle : title);
  trigger_->setToolTip(subtitle);
  chevron_->setPixmap(icons().pixmap(QStringLiteral("chevron-down"), s.chevronSize, theme.TextMuted, devicePixelRatioF()));
  menu_->setTheme(theme);
  renderMenu();
  // The open state is the App's: a redraw keeps an open menu open and opens one that should be.
  if (app_.accountMenu && !menu_->isVisible() && trigger_->isVisible()) popupBelow(trigger_, menu_);
  if (!app_.accountMenu && menu_->isVisible()) menu_->hide();
  rendering_ = false;
}

// The key has one entry per account (its ID and email) plus the active account's ID, so the menu
// is rebuilt only when one of these changes. For example, with two accounts the key has three
// entries; switching the active account changes only the last entry, which still forces a rebuild
// so the radio checks move.
void AccountHeader::renderMenu() {
  QStringList key;
  for (const app::Account& a : app_.accounts) key << qs(a.ID) + QLatin1Char('\n') + qs(a.Email);
  key << qs(app_.activeAccount);
  if (key == menuKey_) return;
  menuKey_ = key;
  menu_->clear();
  for (const app::Account& a : app_.accounts) {
    // The account ID is copied into the lambda, so the action still works after app_.accounts is
    // replaced. Each action closes the menu in the App's state before switching, so the next
    // render hides it.
    menu_->addRadio(qs(a.Email), a.ID == app_.activeAccount, [this, id = a.ID] {
      app_.accountMenu = false;
      app_.switchAccount(id);
      app_.invalidate();
    });
  }
  menu_->addPlain(QStringLiteral("添加账户…"), [this] {
    app_.accountMenu = false;
    app_.setup = std::make_shared<app::SetupState>();
    app_.invalidate();
  });
}

QString AccountHeader::title() const { return title_->text(); }
QString AccountHeader::subtitle() const { return subtitle_->text(); }
QString AccountHeader::initials() const { return avatar_->initials(); }

// The widgets are added to the column in the order they appear, from top to bottom.
SidebarView::SidebarView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const SidebarStyle& s = uiStyle().sidebar;
  auto* column = new QVBoxLayout(this);
  // The 1px right margin leaves room for the border line that paintEvent draws in the last column
  // of pixels.
  column->setContentsMargins(0, 0, 1, 0);  // the right border
  column->setSpacing(0);
  column->addWidget(buildSearchRow());

  auto* composeBox = new QWidget(this);
  QHBoxLayout* composeRow = rowIn(composeBox, s.composePadding, 0);
  compose_ = new PrimaryButton(QStringLiteral("pen-line"), QStringLiteral("写邮件"), composeBox);
  connect(compose_, &QAbstractButton::clicked, this, [this] { app_.openCompose(); });
  composeRow->addWidget(compose_);
  column->addWidget(composeBox);

  account_ = new AccountHeader(app_, this);
  column->addWidget(account_);
  // A stretch of 1 gives the folder list all the height left over after the fixed rows.
  column->addWidget(buildFolderList(), 1);
  divider_ = new Divider(Qt::Horizontal, this);
  column->addWidget(divider_);
  column->addWidget(buildOutboxLine());
  column->addWidget(buildStatusRow());
  drag_ = new DragArea(this);
}

QWidget* SidebarView::buildSearchRow() {
  const SidebarStyle& s = uiStyle().sidebar;
  auto* box = new QWidget(this);
  QHBoxLayout* row = rowIn(box, s.searchPadding, s.searchGap);
  logo_ = new QLabel(box);
  logo_->setFixedSize(s.logoSize, s.logoSize);
  search_ = new QLineEdit(box);
  search_->setObjectName(QStringLiteral("sidebarSearch"));
  search_->setPlaceholderText(QStringLiteral("搜索邮件"));
  search_->setAccessibleName(QStringLiteral("搜索邮件"));
  search_->setFixedHeight(s.searchHeight);
  // The field's own minimum follows the font's widest glyph, which would hold the sidebar wider than 210.
  search_->setMinimumWidth(s.searchMinWidth);
  // textEdited fires only on user edits, not on setText. When render copies app_.search into the
  // field, it therefore does not call back into setSearch.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    app_.showOutbox = false;  // the results show in the list
    app_.setSearch(text.toStdString());
    app_.invalidate();
  });
  row->addWidget(logo_);
  row->addWidget(search_, 1);
  return box;
}

QWidget* SidebarView::buildFolderList() {
  auto* box = new QWidget(this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  section_ = new QLabel(QStringLiteral("邮箱"), box);
  column->addWidget(section_);
  folderList_ = new QListView(box);
  folderModel_ = new FolderModel(folderList_);
  folderDelegate_ = new FolderDelegate(*folderModel_, folderList_);
  folderList_->setModel(folderModel_);
  folderList_->setItemDelegate(folderDelegate_);
  folderList_->setMouseTracking(true);
  folderList_->setFrameShape(QFrame::NoFrame);
  folderList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  folderList_->setAccessibleName(QStringLiteral("邮箱"));
  // currentChanged also fires when render moves the current index. The rendering_ guard and the
  // comparison with app_.folder keep that from re-running onFolderChanged.
  connect(folderList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (rendering_ || !current.isValid()) return;
            const std::string id = folderModel_->folderAt(current.row()).ID;
            if (id == app_.folder) return;
            app_.showOutbox = false;
            app_.folder = id;
            app_.onFolderChanged();
            app_.invalidate();
          });
  // A click on the folder already picked still leaves the outbox for its list.
  connect(folderList_, &QAbstractItemView::clicked, this, [this] {
    if (!app_.showOutbox) return;
    app_.showOutbox = false;
    app_.invalidate();
  });
  column->addWidget(folderList_, 1);
  return box;
}

QWidget* SidebarView::buildOutboxLine() {
  const SidebarStyle& s = uiStyle().sidebar;
  outbox_ = new QWidget(this);
  QHBoxLayout* row = rowIn(outbox_, s.outboxPadding, s.outboxGap);
  // The callback reads outboxText_, which is assigned further down in this function, before the
  // line can be shown or hovered. Hover swaps the text between Text and TextMuted.
  outboxOpener_ = new OutboxOpener(outbox_, [this](bool hovered) {
    outboxText_->setColor(hovered ? outboxOpener_->theme().Text : outboxOpener_->theme().TextMuted);
  });
  outboxOpener_->setToolTip(QStringLiteral("查看发件箱"));
  QHBoxLayout* face = rowIn(outboxOpener_, QMargins(), s.outboxGap);
  outboxIcon_ = new QLabel(outboxOpener_);
  outboxIcon_->setFixedSize(s.outboxIconSize, s.outboxIconSize);
  outboxText_ = new ElidedLabel(s.outboxFontSize, false, outboxOpener_);
  for (QWidget* w : std::initializer_list<QWidget*>{outboxIcon_, outboxText_}) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  face->addWidget(outboxIcon_);
  face->addWidget(outboxText_, 1);
  connect(outboxOpener_, &QAbstractButton::clicked, this, [this] {
    app_.showOutbox = true;
    app_.refreshOutboxCount();  // the rows as they stand now, not as the last count saw them
    app_.invalidate();
  });
  // Retry sits beside the opener, not inside it, so clicking it retries without opening the
  // outbox.
  retry_ = new TextButton(QStringLiteral("重试"), outbox_);
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    app_.retryOutbox();
    app_.invalidate();
  });
  row->addWidget(outboxOpener_, 1);
  row->addWidget(retry_);
  // The line starts hidden, and render shows it only while app_.outboxCount is above zero.
  outbox_->hide();
  return outbox_;
}

QWidget* SidebarView::buildStatusRow() {
  const SidebarStyle& s = uiStyle().sidebar;
  auto* box = new QWidget(this);
  QHBoxLayout* row = rowIn(box, QMargins(s.statusPadding, s.statusPadding, s.statusPadding, s.statusPadding),
                           s.statusGap);
  statusDot_ = new Dot(s.dotSize, s.dotRadius, box);
  statusText_ = new ElidedLabel(s.statusFontSize, false, box);
  // This is a copy of the kit's icon-button style with only the icon size changed, so the shared
  // style is left alone.
  IconButtonStyle button = uiStyle().iconButton;
  button.iconSize = s.statusIconSize;
  sync_ = new IconButton(QStringLiteral("refresh-cw"), QStringLiteral("同步邮件"), button, box);
  sync_->setLabels(QStringLiteral("同步"), QStringLiteral("同步邮件"));
  connect(sync_, &QAbstractButton::clicked, this, [this] {
    app_.sync();
    app_.invalidate();
  });
  settings_ = new IconButton(QStringLiteral("settings"), QStringLiteral("账户设置"), button, box);
  // Settings opens the setup flow in Settings mode, whereas the account menu's add entry uses a
  // default-constructed SetupState.
  connect(settings_, &QAbstractButton::clicked, this, [this] {
    auto state = std::make_shared<app::SetupState>();
    state->mode = app::SetupMode::Settings;
    app_.setup = std::move(state);
    app_.invalidate();
  });
  row->addWidget(statusDot_);
  row->addWidget(statusText_, 1);
  row->addWidget(sync_);
  row->addWidget(settings_);
  return box;
}

// Style sheets re-polish their subtree, so they are set only when the brightness changes.
void SidebarView::applyTheme(const Theme& theme) {
  // styledDark_ starts empty, so the first call always styles. After that, only the dark flag is
  // compared, and a call with the same brightness returns before touching any widget.
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const SidebarStyle& s = uiStyle().sidebar;
  background_ = theme.dark ? s.background.dark : theme.SurfaceHover;
  border_ = theme.Border;
  logo_->setPixmap(roundedLogo(s.logoSize, s.logoRadius, devicePixelRatioF()));
  // QString::arg fills the lowest remaining placeholders in turn. The two-colour call fills %1 and
  // %2, the radius fills %3, and the final three colours fill %4 to %6, the last being the focus
  // border.
  search_->setStyleSheet(QStringLiteral("#sidebarSearch { background: %1; border: 1px solid %2; border-radius: %3px;"
                                        " padding: 0 8px; color: %4; selection-background-color: %5; }"
                                        "#sidebarSearch:focus { border: 1px solid %6; }")
                             .arg(cssColor(theme.Surface), cssColor(theme.Border))
                             .arg(s.searchRadius)
                             .arg(cssColor(theme.Text), cssColor(theme.Selection), cssColor(theme.Accent)));
  const QMargins& pad = s.sectionPadding;
  section_->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: transparent; padding: %3px %4px %5px %6px;")
                              .arg(s.sectionFontSize)
                              .arg(cssColor(theme.TextMuted))
                              .arg(pad.top())
                              .arg(pad.right())
                              .arg(pad.bottom())
                              .arg(pad.left()));
  folderDelegate_->setTheme(theme);
  // The delegate's new colours appear only on the next paint, so the viewport is asked to repaint
  // now.
  folderList_->viewport()->update();
  divider_->setColor(theme.Border);
  compose_->setTheme(theme);
  outboxIcon_->setPixmap(icons().pixmap(QStringLiteral("send"), s.outboxIconSize, theme.TextMuted, devicePixelRatioF()));
  outboxText_->setColor(theme.TextMuted);
  outboxOpener_->setTheme(theme);
  retry_->setTheme(theme);
  statusText_->setColor(theme.TextMuted);
  sync_->setTheme(theme);
  settings_->setTheme(theme);
  update();
}

// The rendering_ flag is set for the whole pass, so the selection and menu signals raised by these
// updates are not taken as user actions.
void SidebarView::render(const Theme& theme) {
  rendering_ = true;
  applyTheme(theme);

  // Setting the text only when it differs keeps the cursor and selection from being reset on every
  // render while the user types.
  if (search_->text().toStdString() != app_.search) search_->setText(qs(app_.search));
  // focusSearch is a one-shot request: it is cleared once the field has taken focus and selected
  // its text.
  if (app_.focusSearch) {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
    app_.focusSearch = false;
  }

  account_->render(theme);

  folderModel_->setFolders(app_.folders);
  // rowOf gives -1 when app_.folder is not in the list. This yields an invalid index, so the
  // current row is cleared rather than left on a stale folder.
  const int row = folderModel_->rowOf(app_.folder);
  const QModelIndex current = row >= 0 ? folderModel_->index(row) : QModelIndex();
  if (folderList_->currentIndex() != current) {
    folderList_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
  }

  // The count text is updated only while the line is visible; when hidden, the last text stays in
  // place.
  outbox_->setVisible(app_.outboxCount > 0);
  if (app_.outboxCount > 0) {
    const QString text = QStringLiteral("发件箱 %1 封待发送").arg(app_.outboxCount);
    outboxText_->setText(text);
    outboxOpener_->setAccessibleName(text);
  }

  // A status starting with 已 or 刚刚 counts as finished and shows the success colour. While syncing,
  // the warning colour and a fixed text take precedence over the stored status.
  const bool done = app_.status.starts_with("已") || app_.status.starts_with("刚刚");
  statusDot_->setColor(app_.syncing ? theme.Warning : done ? theme.Success : theme.TextMuted);
  statusText_->setText(app_.syncing ? QStringLiteral("正在同步…") : qs(app_.status));
  sync_->setSpinning(app_.syncing);
  rendering_ = false;
}

void SidebarView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  // This is the right border, drawn over the background in the pixel column that the layout's
  // right margin leaves free.
  p.fillRect(QRect(width() - 1, 0, 1, height()), border_);
}

}  // namespace ui
