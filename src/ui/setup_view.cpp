// The setup frame and its steps: render from the setup state, inputs and buttons into it and the App.
#include "ui/setup_view.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/setup_fields.h"
#include "ui/icons.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/kit_layout.h"
#include "ui/kit_style.h"
#include "ui/settings_view.h"
#include "ui/window_controls.h"

namespace ui {

namespace {

// Converts the App's UTF-8 std::string values into QString for display.
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The order of these three labels is the index stored in SetupState's imapTLS and smtpTLS and
// returned by app::tlsIndex; the segmented controls and the security line on the result step both
// read it by position.
const QStringList& securityOptions() {
  static const QStringList options{QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS"), QStringLiteral("无加密")};
  return options;
}

}  // namespace

// Builds the frame top to bottom: caption strip, top bar, then a stacked widget whose first page
// is the address step and whose second is a scroll area holding the result step and the settings
// screen together.
SetupView::SetupView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  caption_ = new CaptionStrip(this);
  column->addWidget(caption_);
  column->addWidget(buildTopBar());
  pages_ = new QStackedWidget(this);
  column->addWidget(pages_, 1);
  // pages_ must already exist here, because buildAddressStep parents the address page to it.
  pages_->addWidget(buildAddressStep());

  const SetupStyle& s = uiStyle().setup;
  scroll_ = new QScrollArea(pages_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget(scroll_);
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(s.contentPadding);
  centring->setSpacing(0);
  auto* content = new QWidget(holder);
  content->setMaximumWidth(s.contentWidth);
  QVBoxLayout* contentColumn = columnIn(content, {}, s.contentGap);
  // buildResultStep parents the page to this view; it is reparented into the scrolled content so
  // the scroll area holds it alongside the settings.
  result_ = buildResultStep();
  result_->setParent(content);
  settings_ = new SettingsView(app_, content);
  contentColumn->addWidget(result_);
  // The settings are a narrower column, centred the same way.
  QHBoxLayout* settingsRow = bareRow(0);
  // With factors 1:1000:1 the settings take nearly all spare width up to their own limits, and the
  // two equal stretches split whatever is left so the column stays centred.
  settingsRow->addStretch(1);
  settingsRow->addWidget(settings_, 1000);
  settingsRow->addStretch(1);
  contentColumn->addLayout(settingsRow);
  contentColumn->addStretch(1);
  // The same 1:1000:1 split centres the content column, whose width is capped at s.contentWidth.
  centring->addStretch(1);
  centring->addWidget(content, 1000);
  centring->addStretch(1);
  scroll_->setWidget(holder);
  // The frame's own background shows through the page (setWidget turned the filling on).
  holder->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  pages_->addWidget(scroll_);

  // Escape leaves the settings only; on the add-account screens it does nothing.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // WindowShortcut makes Escape fire whichever widget in this window has focus.
  escape_->setContext(Qt::WindowShortcut);
  connect(escape_, &QShortcut::activated, this, [this] {
    // render also disables this shortcut outside settings mode, so this check is a second guard
    // for the same rule.
    if (!app_.setup || app_.setup->mode != app::SetupMode::Settings) return;
    // Dropping the setup state ends the setup frame; invalidate asks the App for a full redraw.
    app_.setup.reset();
    app_.invalidate();
  });
}

// render hides this bar on the address step, so the back button only shows on the result step and
// the settings screen.
QWidget* SetupView::buildTopBar() {
  const SetupStyle& s = uiStyle().setup;
  topBar_ = new QWidget(this);
  topBar_->setFixedHeight(s.topBarHeight);
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(s.topBarPadding);
  row->setSpacing(s.topBarGap);
  back_ = new IconButton(QStringLiteral("arrow-left"), QStringLiteral("返回"), s.backButton, topBar_);
  connect(back_, &QAbstractButton::clicked, this, [this] { back(); });
  row->addWidget(back_);
  row->addStretch(1);
  new DragArea(topBar_);
  return topBar_;
}

// The stretches added before the brand and after the note keep the logo, title, form and note
// vertically centred in the page.
QWidget* SetupView::buildAddressStep() {
  const SetupStyle& s = uiStyle().setup;
  address_ = new QWidget(pages_);
  QVBoxLayout* column = columnIn(address_, s.addressPadding, s.addressGap);
  column->addStretch(1);

  logo_ = new QLabel(address_);
  logo_->setFixedSize(s.logoSize, s.logoSize);
  brand_ = new ScreenText(s.brandSize, true, ScreenText::Tone::Text, address_);
  brand_->setText(QStringLiteral("Ostra Mail"));
  auto* brand = new QVBoxLayout();
  brand->setSpacing(s.brandGap);
  brand->addWidget(logo_, 0, Qt::AlignHCenter);
  brand->addWidget(brand_, 0, Qt::AlignHCenter);
  column->addLayout(brand);
  title_ = new ScreenText(s.titleSize, true, ScreenText::Tone::Text, address_);
  title_->setText(QStringLiteral("登录你的邮箱"));
  column->addWidget(title_, 0, Qt::AlignHCenter);

  auto* form = new QWidget(address_);
  form->setFixedWidth(s.formWidth);
  QVBoxLayout* fields = columnIn(form, {}, s.formGap);
  email_ = screenField(QStringLiteral("邮箱账号"), QStringLiteral("邮箱账号"), form);
  password_ = screenField(QStringLiteral("密码"), QStringLiteral("密码"), form);
  password_->setEchoMode(QLineEdit::Password);
  // Typing writes straight into the matching SetupState member; see bindField for when that is
  // skipped.
  bindField(email_, &app::SetupState::email);
  bindField(password_, &app::SetupState::password);
  // Enter in either field signs in, as the button would.
  connect(email_, &QLineEdit::returnPressed, this, [this] { login(); });
  connect(password_, &QLineEdit::returnPressed, this, [this] { login(); });
  addressErr_ = new ScreenText(s.errorSize, false, ScreenText::Tone::Danger, form);
  addressErr_->setWordWrap(true);
  fields->addWidget(email_);
  fields->addWidget(password_);
  fields->addWidget(addressErr_);
  QHBoxLayout* buttons = bareRow(s.buttonGap);
  buttons->addStretch(1);
  cancel_ = new TextButton(QStringLiteral("取消"), form);
  // Discards the whole setup state; renderAddress hides this button when there are no accounts
  // yet, so setup cannot be cancelled out of with nothing to return to.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    app_.setup.reset();
    app_.invalidate();
  });
  login_ = new PrimaryButton(QString(), QStringLiteral("登录"), form);
  connect(login_, &QAbstractButton::clicked, this, [this] { login(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(login_);
  fields->addLayout(buttons);
  column->addWidget(form, 0, Qt::AlignHCenter);

  note_ = new ScreenText(s.noteSize, false, ScreenText::Tone::Muted, address_);
  note_->setText(QStringLiteral("QQ / 163 请先在网页版开启 IMAP/SMTP，再填写客户端授权码；不需要扫码，也不会读取浏览器 Cookie。"));
  note_->setWordWrap(true);
  note_->setAlignment(Qt::AlignHCenter);
  column->addWidget(note_);
  column->addStretch(1);
  new DragArea(address_);
  return address_;
}

// Writes through a pointer to a std::string member of SetupState, so one helper serves every text
// field. Changes made while rendering_ is set come from render's own showText calls and are not
// written back, and nothing is stored when there is no setup state.
void SetupView::bindField(QLineEdit* field, std::string app::SetupState::* member) {
  connect(field, &QLineEdit::textChanged, this, [this, member](const QString& text) {
    if (rendering_ || !app_.setup) return;
    (*app_.setup).*member = text.toStdString();
    // The result step shows the account the fields describe as they are typed.
    if (pages_->currentWidget() == scroll_) renderResult(theme_);
  });
}

// Stores the chosen segment's index, which follows the order of securityOptions(), into the given
// int member, with the same rendering_ and null guards as bindField.
void SetupView::bindSecurity(SegmentedControl* control, int app::SetupState::* member) {
  connect(control, &SegmentedControl::changed, this, [this, member](int index) {
    if (rendering_ || !app_.setup) return;
    (*app_.setup).*member = index;
    // The result is always redrawn here, since these controls only exist on the result page.
    renderResult(theme_);
  });
}

// A second sign-in is ignored while discovery or a connection test is still running.
void SetupView::login() {
  if (!app_.setup || app_.setup->discovering || app_.setup->testing) return;
  app_.startDiscovery();
  app_.invalidate();
}

// In settings mode back closes the frame entirely; on the result step it returns to step 0; on the
// address step it changes nothing but still asks for a redraw.
void SetupView::back() {
  if (!app_.setup) return;
  if (app_.setup->mode == app::SetupMode::Settings) {
    app_.setup.reset();
  } else if (app_.setup->step > 0) {
    app_.setup->step = 0;
  }
  app_.invalidate();
}

// Draws the frame from the App's setup state and does nothing when there is none. rendering_ stays
// set for the whole pass so the field handlers ignore the text that render itself puts into the
// fields.
void SetupView::render(const Theme& theme) {
  if (!app_.setup) return;
  theme_ = theme;
  rendering_ = true;
  const SetupStyle& s = uiStyle().setup;
  const app::SetupState& state = *app_.setup;
  const bool settings = state.mode == app::SetupMode::Settings;
  const bool addressStep = !settings && state.step == 0;
  QPalette pal = palette();
  // Dark themes always use the dark background; in light themes only the address step uses the
  // plain background and every other page the light one. For example, a light theme in add-account
  // mode at step 0 gets s.plainBackground.
  pal.setColor(QPalette::Window, theme.dark ? s.darkBackground : addressStep ? s.plainBackground : s.lightBackground);
  setPalette(pal);
  caption_->render(chromeFor(app_, app_.win), theme);
  // Restyling runs before the page-specific rendering, so widgets are already in the new colours
  // when their content is set.
  restyle(theme);
  // Escape is enabled only in settings mode, matching the check inside its handler.
  escape_->setEnabled(settings);
  topBar_->setVisible(!addressStep);
  back_->setTheme(theme);
  if (addressStep) {
    pages_->setCurrentWidget(address_);
    renderAddress(theme);
  } else {
    pages_->setCurrentWidget(scroll_);
    // The result step and the settings share the scrolled page, and exactly one of them is visible
    // at a time.
    result_->setVisible(!settings);
    settings_->setVisible(settings);
    if (settings) {
      settings_->render(theme);
    } else {
      renderResult(theme);
    }
  }
  rendering_ = false;
}

// Runs only when the dark flag differs from the last one applied; styledDark_ starts empty, so the
// first render always styles. A theme that keeps the same dark value is skipped entirely.
void SetupView::restyle(const Theme& theme) {
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const SetupStyle& s = uiStyle().setup;
  // findChildren searches recursively, so widgets inside the settings view are themed by these
  // loops as well.
  for (auto* text : findChildren<ScreenText*>()) text->setTheme(theme);
  for (auto* icon : findChildren<IconLabel*>()) icon->setTheme(theme);
  for (auto* divider : findChildren<Divider*>()) divider->setColor(theme.Border);
  // The two sign-in fields use the larger input size; the manual-configuration fields below use
  // the smaller field size.
  for (QLineEdit* field : {email_, password_}) styleField(field, theme, s.inputFontSize, s.inputHeight);
  for (QLineEdit* field : {imapHost_, imapPort_, smtpHost_, smtpPort_, username_}) {
    styleField(field, theme, s.fieldFontSize, s.fieldHeight);
  }
  for (auto* button : findChildren<KitButton*>()) button->setTheme(theme);
  for (auto* control : findChildren<SegmentedControl*>()) control->setTheme(theme);
  for (auto* badge : findChildren<Badge*>()) badge->setColors(theme.Accent, theme.AccentText);
  // The logo is redrawn at the current device pixel ratio so it stays sharp on high-density
  // screens.
  logo_->setPixmap(roundedLogo(s.logoSize, s.logoRadius, devicePixelRatioF()));
  found_->setColors(s.foundBackground, s.foundBorder, 1, s.bannerRadius);
  errBanner_->setColors(s.errorBackground, s.errorBorder, 1, s.bannerRadius);
  imapType_->setColors(s.imapBackground, theme.Accent, s.imapBorder, s.typeRadius);
  popType_->setColors(theme.Surface, theme.Border, 1, s.typeRadius);
  serverPanel_->setColors(theme.Surface, theme.Border, 1, s.panelRadius);
}

void SetupView::renderAddress(const Theme&) {
  const app::SetupState& state = *app_.setup;
  showText(email_, state.email);
  showText(password_, state.password);
  addressErr_->setPlain(qs(state.err));
  // The error line takes space only when the setup state carries an error.
  addressErr_->setVisible(!state.err.empty());
  cancel_->setVisible(!app_.accounts.empty());
  // The button shows its busy text while discovery or a connection test is running.
  login_->setBusy(state.discovering || state.testing, QStringLiteral("正在登录…"));
}

// Builds the result step: a found-settings banner, an error banner, the account-type cards beside
// the server panel, and the back and continue buttons.
QWidget* SetupView::buildResultStep() {
  const SetupStyle& s = uiStyle().setup;
  auto* page = new QWidget(this);
  QVBoxLayout* column = columnIn(page, {}, s.contentGap);

  found_ = new Panel(page);
  QVBoxLayout* foundColumn = columnIn(found_, s.bannerPadding, 0);
  QHBoxLayout* foundRow = bareRow(s.bannerGap);
  foundRow->addWidget(new IconLabel(QStringLiteral("check"), s.bannerIconSize, IconLabel::Tone::Success, found_));
  auto* foundTexts = new QVBoxLayout();
  foundTexts->setSpacing(1);
  foundTitle_ = new ScreenText(s.bannerTitleSize, true, ScreenText::Tone::Text, found_);
  foundTitle_->setText(QStringLiteral("已自动找到账户设置"));
  foundSource_ = new ScreenText(s.bannerSourceSize, false, ScreenText::Tone::Muted, found_);
  foundTexts->addWidget(foundTitle_);
  foundTexts->addWidget(foundSource_);
  foundRow->addLayout(foundTexts, 1);
  detail_ = new TextButton(QStringLiteral("展开"), found_);
  // Expanding or collapsing the found-settings note redraws only the result step and does not go
  // through the App.
  connect(detail_, &QAbstractButton::clicked, this, [this] {
    if (!app_.setup) return;
    app_.setup->showDetail = !app_.setup->showDetail;
    renderResult(theme_);
  });
  foundRow->addWidget(detail_);
  foundColumn->addLayout(foundRow);
  foundNote_ = new ScreenText(s.typeHintSize, false, ScreenText::Tone::Muted, found_);
  foundNote_->setWordWrap(true);
  foundNote_->setContentsMargins(0, s.noteGap, 0, 0);
  foundColumn->addWidget(foundNote_);
  column->addWidget(found_);

  errBanner_ = new Panel(page);
  resultErr_ = new ScreenText(s.errorSize, false, ScreenText::Tone::Danger, errBanner_);
  resultErr_->setWordWrap(true);
  columnIn(errBanner_, s.bannerPadding, 0)->addWidget(resultErr_);
  column->addWidget(errBanner_);

  QHBoxLayout* content = bareRow(s.contentGap);
  auto* types = new QWidget(page);
  types->setFixedWidth(s.typeColumnWidth);
  QVBoxLayout* typeColumn = columnIn(types, {}, s.typeGap);
  // offered decides the card's look: an offered type gets the normal title tone and a badge, any
  // other gets the muted tone and no badge.
  const auto typeCard = [&](const QString& icon, IconLabel::Tone tone, const QString& name, const QString& hint,
                            bool offered) {
    auto* card = new Panel(types);
    const int pad = s.typePadding;
    QVBoxLayout* inner = columnIn(card, QMargins(pad, pad, pad, pad), s.typeInnerGap);
    QHBoxLayout* head = bareRow(s.buttonGap - 2);
    head->addWidget(new IconLabel(icon, s.typeIconSize, tone, card));
    auto* title = new ScreenText(s.typeTitleSize, true, offered ? ScreenText::Tone::Text : ScreenText::Tone::Muted, card);
    title->setText(name);
    head->addWidget(title);
    head->addStretch(1);
    if (offered) {
      auto* badge = new Badge(card);
      badge->setText(QStringLiteral("推荐"));
      head->addWidget(badge);
    }
    inner->addLayout(head);
    auto* hintText = new ScreenText(s.typeHintSize, false, ScreenText::Tone::Muted, card);
    hintText->setText(hint);
    hintText->setWordWrap(true);
    inner->addWidget(hintText);
    typeColumn->addWidget(card);
    return card;
  };
  imapType_ = typeCard(QStringLiteral("inbox"), IconLabel::Tone::Accent, QStringLiteral("IMAP"),
                       QStringLiteral("保持文件夹和邮件在服务器上同步"), true);
  popType_ = typeCard(QStringLiteral("archive"), IconLabel::Tone::Muted, QStringLiteral("POP3"),
                      QStringLiteral("将邮件保存到本机（第一版暂不支持）"), false);
  // The card that is not offered is drawn faded with an opacity effect at s.posOpacity.
  auto* fade = new QGraphicsOpacityEffect(popType_);
  fade->setOpacity(s.posOpacity);
  popType_->setGraphicsEffect(fade);
  typeColumn->addStretch(1);
  content->addWidget(types, 0, Qt::AlignTop);
  content->addWidget(buildServerPanel(page), 1, Qt::AlignTop);
  column->addLayout(content);

  QHBoxLayout* buttons = bareRow(s.buttonGap);
  buttons->addStretch(1);
  stepBack_ = new TextButton(QStringLiteral("后退"), page);
  // Returns to the address step while keeping the entered fields in the setup state.
  connect(stepBack_, &QAbstractButton::clicked, this, [this] {
    if (!app_.setup) return;
    app_.setup->step = 0;
    app_.invalidate();
  });
  continue_ = new PrimaryButton(QString(), QStringLiteral("继续"), page);
  connect(continue_, &QAbstractButton::clicked, this, [this] {
    // Ignored while a connection test is already running, so the test is not started twice.
    if (!app_.setup || app_.setup->testing) return;
    app_.continueSetup();
    app_.invalidate();
  });
  buttons->addWidget(stepBack_);
  buttons->addWidget(continue_);
  column->addLayout(buttons);
  return page;
}

// Pairs a fixed-width label with a control. A line edit stretches to fill the row; any other
// control keeps its natural width, and a trailing stretch holds it against the label.
QWidget* SetupView::manualRow(const QString& label, QWidget* control, QWidget* parent) {
  const SetupStyle& s = uiStyle().setup;
  auto* row = new QWidget(parent);
  QHBoxLayout* layout = bareRow(s.sectionGap);
  row->setLayout(layout);
  auto* text = new ScreenText(s.fieldLabelSize, false, ScreenText::Tone::Muted, row);
  text->setText(label);
  text->setFixedWidth(s.fieldLabelWidth);
  control->setParent(row);
  layout->addWidget(text);
  layout->addWidget(control, qobject_cast<QLineEdit*>(control) ? 1 : 0);
  if (!qobject_cast<QLineEdit*>(control)) layout->addStretch(1);
  return row;
}

QWidget* SetupView::buildServerPanel(QWidget* parent) {
  const SetupStyle& s = uiStyle().setup;
  serverPanel_ = new Panel(parent);
  const int pad = s.panelPadding;
  QVBoxLayout* column = columnIn(serverPanel_, QMargins(pad, pad, pad, pad), s.panelGap);
  QHBoxLayout* cards = bareRow(s.buttonGap);
  imapCard_ = new ServerCard(QStringLiteral("收件"), QStringLiteral("IMAP"), QStringLiteral("inbox"), serverPanel_);
  smtpCard_ = new ServerCard(QStringLiteral("发件"), QStringLiteral("SMTP"), QStringLiteral("send"), serverPanel_);
  cards->addWidget(imapCard_);
  cards->addWidget(smtpCard_);
  column->addLayout(cards);
  column->addWidget(new Divider(Qt::Horizontal, serverPanel_));

  const auto heading = [&](const QString& text, QWidget* in) {
    auto* label = new ScreenText(s.headingSize, true, ScreenText::Tone::Muted, in);
    label->setText(text);
    return label;
  };
  auto* details = new QVBoxLayout();
  details->setSpacing(s.sectionGap);
  details->addWidget(heading(QStringLiteral("所有服务器"), serverPanel_));
  // Each call adds an icon, label and value row and returns the value text so the caller can fill
  // it; the authentication row's value is set once here and never changes.
  const auto detailRow = [&](const QString& label, const QString& icon) {
    QHBoxLayout* row = bareRow(s.sectionGap);
    row->addWidget(new IconLabel(icon, s.detailIconSize, IconLabel::Tone::Muted, serverPanel_));
    auto* key = new ScreenText(s.detailLabelSize, false, ScreenText::Tone::Muted, serverPanel_);
    key->setText(label);
    key->setFixedWidth(s.labelWidth);
    auto* value = new ScreenText(s.detailValueSize, false, ScreenText::Tone::Text, serverPanel_);
    row->addWidget(key);
    row->addWidget(value, 1);
    details->addLayout(row);
    return value;
  };
  userValue_ = detailRow(QStringLiteral("用户"), QStringLiteral("user"));
  securityValue_ = detailRow(QStringLiteral("安全性"), QStringLiteral("shield-check"));
  detailRow(QStringLiteral("身份验证"), QStringLiteral("key-round"))->setText(QStringLiteral("密码 / 授权码"));
  column->addLayout(details);

  manual_ = new QWidget(serverPanel_);
  QVBoxLayout* manual = columnIn(manual_, {}, s.sectionGap);
  manual->addWidget(new Divider(Qt::Horizontal, manual_));
  manual->addWidget(heading(QStringLiteral("手动配置"), manual_));
  imapHost_ = screenField(QStringLiteral("IMAP 服务器"), QStringLiteral("imap.example.com"), manual_);
  imapPort_ = screenField(QStringLiteral("IMAP 端口"), QStringLiteral("993"), manual_);
  // Both encryption controls use the same three options, so a stored index means the same setting
  // for IMAP and SMTP.
  imapTLS_ = new SegmentedControl(securityOptions(), manual_);
  imapTLS_->setAccessibleName(QStringLiteral("IMAP 加密"));
  smtpHost_ = screenField(QStringLiteral("SMTP 服务器"), QStringLiteral("smtp.example.com"), manual_);
  smtpPort_ = screenField(QStringLiteral("SMTP 端口"), QStringLiteral("465"), manual_);
  smtpTLS_ = new SegmentedControl(securityOptions(), manual_);
  smtpTLS_->setAccessibleName(QStringLiteral("SMTP 加密"));
  username_ = screenField(QStringLiteral("登录名"), QStringLiteral("默认为邮箱地址"), manual_);
  manual->addWidget(manualRow(QStringLiteral("IMAP 服务器"), imapHost_, manual_));
  manual->addWidget(manualRow(QStringLiteral("IMAP 端口"), imapPort_, manual_));
  manual->addWidget(manualRow(QStringLiteral("IMAP 加密"), imapTLS_, manual_));
  manual->addWidget(manualRow(QStringLiteral("SMTP 服务器"), smtpHost_, manual_));
  manual->addWidget(manualRow(QStringLiteral("SMTP 端口"), smtpPort_, manual_));
  manual->addWidget(manualRow(QStringLiteral("SMTP 加密"), smtpTLS_, manual_));
  manual->addWidget(manualRow(QStringLiteral("登录名"), username_, manual_));
  bindField(imapHost_, &app::SetupState::imapHost);
  bindField(imapPort_, &app::SetupState::imapPort);
  bindField(smtpHost_, &app::SetupState::smtpHost);
  bindField(smtpPort_, &app::SetupState::smtpPort);
  bindField(username_, &app::SetupState::username);
  bindSecurity(imapTLS_, &app::SetupState::imapTLS);
  bindSecurity(smtpTLS_, &app::SetupState::smtpTLS);
  column->addWidget(manual_);

  QHBoxLayout* toggleRow = bareRow(0);
  toggleRow->addStretch(1);
  manualToggle_ = new TextButton(QStringLiteral("编辑配置"), serverPanel_);
  // Showing or hiding the manual fields redraws only the result step, like the detail toggle.
  connect(manualToggle_, &QAbstractButton::clicked, this, [this] {
    if (!app_.setup) return;
    app_.setup->manual = !app_.setup->manual;
    renderResult(theme_);
  });
  toggleRow->addWidget(manualToggle_);
  column->addLayout(toggleRow);
  return serverPanel_;
}

// Saves and restores rendering_ instead of clearing it, because render calls this in the middle of
// its own pass and the field guard must stay up until render finishes.
void SetupView::renderResult(const Theme& theme) {
  if (!app_.setup) return;
  const bool wasRendering = rendering_;
  rendering_ = true;
  const app::SetupState& state = *app_.setup;
  // The server cards and detail values show the account derived from the setup state, while the
  // manual fields below show the raw state values.
  const app::Account account = app::accountFromSetup(state);

  // The found-settings banner appears only when a discovery result is present.
  found_->setVisible(state.found != nullptr);
  if (state.found) {
    foundSource_->setPlain(QStringLiteral("来源：%1").arg(qs(state.found->Source)));
    detail_->setText(state.showDetail ? QStringLiteral("收起") : QStringLiteral("展开"));
    detail_->setAccessibleName(detail_->text());
    foundNote_->setPlain(qs(state.found->Note));
    // The note appears only when the banner is expanded and the result carries a non-empty note.
    foundNote_->setVisible(state.showDetail && !state.found->Note.empty());
  }
  resultErr_->setPlain(qs(state.err));
  errBanner_->setVisible(!state.err.empty());

  imapCard_->render(theme, qs(account.IMAP.Host), account.IMAP.Port);
  smtpCard_->render(theme, qs(account.SMTP.Host), account.SMTP.Port);
  // With an empty login name the email address is shown as the user.
  userValue_->setPlain(qs(account.Username.empty() ? account.Email : account.Username));
  // Only the IMAP security setting is shown. value() falls back to the first option for an index
  // outside the list, so an index of 5 would show "SSL/TLS".
  securityValue_->setPlain(securityOptions().value(app::tlsIndex(account.IMAP.TLS), securityOptions().front()));

  manual_->setVisible(state.manual);
  showText(imapHost_, state.imapHost);
  showText(imapPort_, state.imapPort);
  showText(smtpHost_, state.smtpHost);
  showText(smtpPort_, state.smtpPort);
  showText(username_, state.username);
  imapTLS_->setCurrent(state.imapTLS);
  smtpTLS_->setCurrent(state.smtpTLS);
  manualToggle_->setText(state.manual ? QStringLiteral("收起配置") : QStringLiteral("编辑配置"));
  manualToggle_->setAccessibleName(manualToggle_->text());
  // These buttons may have just changed their text, so their size hints are refreshed for the
  // layout.
  manualToggle_->updateGeometry();
  detail_->updateGeometry();
  // The continue button shows its busy text for as long as a connection test is running.
  continue_->setBusy(state.testing, QStringLiteral("正在测试连接…"));
  rendering_ = wasRendering;
}

}  // namespace ui
