// The settings screen: render from the App, controls into its settings and operations.
#include "ui/settings_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/demo.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_style.h"
#include "ui/screen_parts.h"

namespace ui {

namespace {

// fromStdString reads the bytes as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

struct ShortcutRow {
  const char* keys;
  const char* description;
};

// Display only: the keys themselves are the main window's.
constexpr ShortcutRow kShortcuts[] = {
    {"J / K", "下一封 / 上一封"}, {"C", "写邮件"},        {"R / A", "回复 / 全部回复"},
    {"F", "转发"},                {"E", "归档"},          {"Shift + 3", "删除"},
    {"S", "星标"},                {"/", "聚焦搜索"},      {"Ctrl + N", "写邮件"},
    {"Ctrl + R", "同步"},
};

// The label gets no style here. Its look comes from render's brightness pass, which finds every
// ScreenText below this view.
ScreenText* text(const QString& value, double size, bool bold, ScreenText::Tone tone, QWidget* parent) {
  auto* label = new ScreenText(size, bold, tone, parent);
  label->setText(value);
  return label;
}

}  // namespace

// The cards stack from top to bottom in the order they are built: accounts, appearance, shortcuts,
// about.
SettingsView::SettingsView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const SettingsStyle& s = uiStyle().settings;
  setMaximumWidth(s.width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(s.gap);
  auto* heading = new QVBoxLayout();
  heading->setSpacing(s.nameGap);
  heading->addWidget(text(QStringLiteral("设置"), s.titleSize, true, ScreenText::Tone::Text, this));
  heading->addWidget(text(QStringLiteral("账户、外观和本地数据"), s.subtitleSize, false, ScreenText::Tone::Muted, this));
  column->addLayout(heading);
  buildAccounts(column);
  buildAppearance(column);
  buildShortcuts(column);
  buildAbout(column);
}

// The inner column comes back through the out parameter. The panel is kept in cards_, so render
// can colour every card in one pass.
Panel* SettingsView::card(QVBoxLayout* column, int gap, QVBoxLayout** inner) {
  const SettingsStyle& s = uiStyle().settings;
  auto* panel = new Panel(this);
  *inner = new QVBoxLayout(panel);
  (*inner)->setContentsMargins(s.cardPadding, s.cardPadding, s.cardPadding, s.cardPadding);
  (*inner)->setSpacing(gap);
  column->addWidget(panel);
  cards_ << panel;
  return panel;
}

void SettingsView::buildAccounts(QVBoxLayout* column) {
  const SettingsStyle& s = uiStyle().settings;
  QVBoxLayout* inner = nullptr;
  Panel* panel = card(column, s.accountsGap, &inner);
  inner->addWidget(text(QStringLiteral("账户"), s.cardTitleSize, true, ScreenText::Tone::Text, panel));
  accountRows_ = new QWidget(panel);
  accountRowsLayout_ = new QVBoxLayout(accountRows_);
  accountRowsLayout_->setContentsMargins(0, 0, 0, 0);
  accountRowsLayout_->setSpacing(s.accountsGap);
  inner->addWidget(accountRows_);
  addAccount_ = new TextButton(QStringLiteral("添加账户"), panel);
  // Replaces the App's setup state with a fresh one, which also drops any pending confirmRemove.
  connect(addAccount_, &QAbstractButton::clicked, this, [this] {
    app_.setup = std::make_shared<app::SetupState>();
    app_.invalidate();
  });
  inner->addWidget(addAccount_, 0, Qt::AlignLeft);
}

void SettingsView::buildAppearance(QVBoxLayout* column) {
  const SettingsStyle& s = uiStyle().settings;
  QVBoxLayout* inner = nullptr;
  Panel* panel = card(column, s.appearanceGap, &inner);
  inner->addWidget(text(QStringLiteral("外观"), s.cardTitleSize, true, ScreenText::Tone::Text, panel));
  inner->addWidget(
      text(QStringLiteral("选择浅色、深色，或跟随 Windows。"), s.hintSize, false, ScreenText::Tone::Muted, panel));
  themeMode_ = new SegmentedControl({QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")}, panel);
  themeMode_->setAccessibleName(QStringLiteral("主题"));
  connect(themeMode_, &SegmentedControl::changed, this, [this](int mode) {
    // rendering_ is true while render pushes App values into the controls, so a signal raised by
    // that pass is not written back into the App.
    if (rendering_) return;
    app_.themeMode = mode;
    app_.applyTheme();
    (void)app_.saveState();
    app_.invalidate();
  });
  inner->addWidget(themeMode_, 0, Qt::AlignLeft);

  threadView_ = new Switch(QStringLiteral("会话视图"), panel);
  connect(threadView_, &QAbstractButton::clicked, this, [this](bool on) {
    // The selection is cleared because the list rows change meaning between thread and message
    // views. Unlike the other two controls, this one does not call saveState.
    if (rendering_) return;
    app_.threadView = on;
    app_.selected = 0;
    app_.selectedIDs.clear();
    app_.invalidate();
  });
  inner->addWidget(switchRow(QStringLiteral("会话视图"), QStringLiteral("把同一主题的往来邮件合并成一行"), threadView_));
  autoImages_ = new Switch(QStringLiteral("自动显示图片"), panel);
  connect(autoImages_, &QAbstractButton::clicked, this, [this](bool on) {
    if (rendering_) return;
    app_.autoLoadImages = on;
    (void)app_.saveState();
    app_.invalidate();
  });
  inner->addWidget(switchRow(QStringLiteral("自动显示图片"),
                             QStringLiteral("加载邮件中的远程图片；关闭后只在你点击时加载"), autoImages_));
}

QWidget* SettingsView::switchRow(const QString& title, const QString& hint, Switch* toggle) {
  const SettingsStyle& s = uiStyle().settings;
  // The row starts under the toggle's parent, and the toggle is then moved into the row. The hint
  // takes the spare width and wraps.
  auto* row = new QWidget(toggle->parentWidget());
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(s.switchRowGap);
  layout->addWidget(text(title, s.switchLabelSize, false, ScreenText::Tone::Text, row));
  auto* hintText = text(hint, s.hintSize, false, ScreenText::Tone::Muted, row);
  hintText->setWordWrap(true);
  layout->addWidget(hintText, 1);
  toggle->setParent(row);
  layout->addWidget(toggle);
  return row;
}

void SettingsView::buildShortcuts(QVBoxLayout* column) {
  const SettingsStyle& s = uiStyle().settings;
  QVBoxLayout* inner = nullptr;
  Panel* panel = card(column, s.listGap, &inner);
  inner->addWidget(text(QStringLiteral("快捷键"), s.cardTitleSize, true, ScreenText::Tone::Text, panel));
  inner->addWidget(text(QStringLiteral("在邮件列表或阅读窗格中使用。"), s.hintSize, false, ScreenText::Tone::Muted, panel));
  for (const ShortcutRow& shortcut : kShortcuts) {
    auto* row = new QHBoxLayout();
    row->setSpacing(s.switchRowGap);
    ScreenText* keys = text(QString::fromUtf8(shortcut.keys), s.hintSize, true, ScreenText::Tone::Text, panel);
    // A fixed key width keeps the descriptions in one column.
    keys->setFixedWidth(s.keysWidth);
    row->addWidget(keys);
    row->addWidget(text(QString::fromUtf8(shortcut.description), s.hintSize, false, ScreenText::Tone::Muted, panel), 1);
    inner->addLayout(row);
  }
}

void SettingsView::buildAbout(QVBoxLayout* column) {
  const SettingsStyle& s = uiStyle().settings;
  QVBoxLayout* inner = nullptr;
  Panel* panel = card(column, s.listGap, &inner);
  inner->addWidget(text(QStringLiteral("关于"), s.cardTitleSize, true, ScreenText::Tone::Text, panel));
  inner->addWidget(text(QStringLiteral("Ostra Mail %1 · 本地优先 · 无遥测 · 邮件只与你的邮件服务器通信")
                            .arg(qs(app_.shell().version())),
                        s.hintSize, false, ScreenText::Tone::Muted, panel));
  ScreenText* privacy = text(QStringLiteral("隐私：不收集、不上传任何邮件或使用数据；账户密码保存在 Windows "
                                            "凭据管理器；邮件缓存只保存在本机。"),
                             s.hintSize, false, ScreenText::Tone::Muted, panel);
  privacy->setWordWrap(true);
  inner->addWidget(privacy);
  // The cache line's text and visibility, the install button's visibility and the status text are
  // all set in render, not here.
  cacheLine_ = text(QString(), s.cacheSize, false, ScreenText::Tone::Muted, panel);
  cacheLine_->setWordWrap(true);
  inner->addWidget(cacheLine_);
  auto* row = new QHBoxLayout();
  row->setSpacing(s.rowGap);
  check_ = new TextButton(QStringLiteral("检查更新"), panel);
  connect(check_, &QAbstractButton::clicked, this, [this] {
    app_.checkUpdates();
    app_.invalidate();
  });
  install_ = new TextButton(QStringLiteral("下载并安装"), panel);
  connect(install_, &QAbstractButton::clicked, this, [this] {
    app_.installUpdate();
    app_.invalidate();
  });
  updateStatus_ = text(QString(), s.statusSize, false, ScreenText::Tone::Muted, panel);
  updateStatus_->setAccessibleName(QStringLiteral("更新状态"));
  row->addWidget(check_);
  row->addWidget(install_);
  row->addWidget(updateStatus_, 1);
  inner->addLayout(row);
}

void SettingsView::setConfirmRemove(const std::string& accountID) {
  // Does nothing without a setup state. Rendering at once rebuilds the rows, because the pending
  // id is part of the rows' key. The clicked button is among the removed rows, but removeRowsLater
  // defers its deletion until the click returns.
  if (!app_.setup) return;
  app_.setup->confirmRemove = accountID;
  render(theme_);
  app_.invalidate();
}

void SettingsView::renderAccounts(const Theme& theme) {
  const SettingsStyle& s = uiStyle().settings;
  // The key holds the pending removal id, the brightness, and each account's ID, name, e-mail and
  // provider in order; two accounts give ten strings. The rows are rebuilt only when the key
  // differs. For example, clicking 移除 on one account changes the first entry, so that row comes
  // back with 确认移除 and 取消.
  const std::string confirm = app_.setup ? app_.setup->confirmRemove : std::string();
  QStringList key{qs(confirm), theme.dark ? QStringLiteral("dark") : QStringLiteral("light")};
  for (const app::Account& a : app_.accounts) key << qs(a.ID) << qs(a.Name) << qs(a.Email) << qs(a.Provider);
  if (key == accountsKey_) return;
  accountsKey_ = key;
  removeRowsLater(accountRowsLayout_);
  // The copy differs from the theme only in its text colour, so the confirm button draws in the
  // danger colour.
  Theme danger = theme;
  danger.Text = theme.Danger;
  for (const app::Account& a : app_.accounts) {
    auto* row = new QWidget(accountRows_);
    row->setAccessibleName(qs(a.Email));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(s.rowGap);
    auto* avatar = new Avatar(s.avatarSize, row);
    avatar->setName(qs(a.Name));
    // These rows are created after render's brightness pass, so each one is styled here directly.
    avatar->setTheme(theme);
    layout->addWidget(avatar);
    auto* names = new QVBoxLayout();
    names->setSpacing(s.nameGap);
    auto* name = new ElidedLabel(s.nameSize, true, row);
    name->setText(qs(a.Name));
    name->setColor(theme.Text);
    auto* email = new ElidedLabel(s.emailSize, false, row);
    email->setText(qs(a.Email));
    email->setColor(theme.TextMuted);
    names->addWidget(name);
    names->addWidget(email);
    layout->addLayout(names, 1);
    ScreenText* provider = text(qs(a.Provider), s.emailSize, false, ScreenText::Tone::Muted, row);
    provider->setTheme(theme);
    layout->addWidget(provider);
    // The demo account never gets a remove button.
    if (a.ID != app::kDemoAccountID) {
      if (confirm == a.ID) {
        auto* yes = new TextButton(QStringLiteral("确认移除"), row);
        yes->setTheme(danger);
        // The id is captured by value, so the handler does not refer to the account element that
        // removeAccount may drop.
        connect(yes, &QAbstractButton::clicked, this, [this, id = a.ID] {
          // The pending confirmation is cleared before removal, so the next render does not look
          // for an account that is gone.
          if (app_.setup) app_.setup->confirmRemove.clear();
          app_.removeAccount(id);
          app_.invalidate();
        });
        auto* no = new TextButton(QStringLiteral("取消"), row);
        no->setTheme(theme);
        connect(no, &QAbstractButton::clicked, this, [this] { setConfirmRemove({}); });
        layout->addWidget(yes);
        layout->addWidget(no);
      } else {
        auto* remove = new TextButton(QStringLiteral("移除"), row);
        remove->setTheme(theme);
        remove->setAccessibleName(QStringLiteral("移除 %1").arg(qs(a.Email)));
        connect(remove, &QAbstractButton::clicked, this, [this, id = a.ID] { setConfirmRemove(id); });
        layout->addWidget(remove);
      }
    }
    accountRowsLayout_->addWidget(row);
    // Shown now, not by the layout's queued show: the row is there for the very next look.
    row->show();
  }
}

void SettingsView::render(const Theme& theme) {
  // Does nothing without a setup state. theme_ is kept so that setConfirmRemove can render again
  // with the same theme.
  if (!app_.setup) return;
  theme_ = theme;
  rendering_ = true;
  const SettingsStyle& s = uiStyle().settings;
  // The restyle pass runs once per brightness change. Rows that are pending deletion have no
  // parent, so findChildren skips them.
  if (styledDark_ != theme.dark) {
    styledDark_ = theme.dark;
    for (auto* label : findChildren<ScreenText*>()) label->setTheme(theme);
    for (auto* button : findChildren<KitButton*>()) button->setTheme(theme);
    for (Panel* panel : cards_) panel->setColors(theme.Surface, theme.Border, 1, s.cardRadius);
    themeMode_->setTheme(theme);
  }
  renderAccounts(theme);
  // A mode outside 0 to 2 shows as 0, the first segment; for example, 5 shows 跟随系统.
  themeMode_->setCurrent(app_.themeMode >= 0 && app_.themeMode <= 2 ? app_.themeMode : 0);
  threadView_->setChecked(app_.threadView);
  autoImages_->setChecked(app_.autoLoadImages);
  // The cache path is shown only when there is a cache directory and no cache error.
  const bool cacheShown = !app_.cacheDir.empty() && app_.cacheErr.empty();
  cacheLine_->setVisible(cacheShown);
  if (cacheShown) cacheLine_->setPlain(QStringLiteral("本地缓存：") + qs(app_.cacheDir));
  // 下载并安装 appears only while an update is pending and none is being installed.
  install_->setVisible(app_.pendingUpdate != nullptr && !app_.installingUpdate);
  updateStatus_->setPlain(qs(app_.updateStatus));
  // The name says what the line is; a screen reader reads the status itself as the description.
  updateStatus_->setAccessibleDescription(qs(app_.updateStatus));
  // The guard comes down only after every control holds the App's values.
  rendering_ = false;
}

}  // namespace ui
