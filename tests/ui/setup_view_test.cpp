// The account setup screens: the address step and the result step drawn from the setup state, their
// inputs written back into it, Chinese input, and setup done with the keyboard alone.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "app/setup_fields.h"
#include "main_window_fixture.h"
#include "screen_helpers.h"
#include "ui/kit_buttons.h"
#include "ui/kit_controls.h"
#include "ui/root_view.h"
#include "ui/setup_view.h"

namespace {

using ui_testing::button;
using ui_testing::field;
using ui_testing::MainWindow;
using ui_testing::showsText;

// Sets a fresh SetupState with its defaults and renders. In the tests below this opens the
// add-account address step. The state is returned so tests can set flags before the next render
// and read what the view writes back.
std::shared_ptr<app::SetupState> addAccount(MainWindow& w) {
  auto state = std::make_shared<app::SetupState>();
  w.app().setup = state;
  w.render();
  return state;
}

// Accounts differ only in the raw IMAP TLS string, which the security test feeds in forms such as
// " STARTTLS ".
app::Account account(const std::string& imapTLS) {
  app::Account a;
  a.ID = "a1";
  a.Email = "li@example.cn";
  a.Username = "li.login";
  a.Provider = "custom";
  a.IMAP = {"imap.example.cn", 993, imapTLS};
  a.SMTP = {"smtp.example.cn", 465, "ssl"};
  return a;
}

// One visual state of the address step: the flags and error to set on the state, and how the
// cancel and primary buttons must look.
struct AddressCase {
  const char* name;
  bool hasAccount;
  bool discovering;
  bool testing;
  std::string err;
  bool cancelShown;
  const char* primary;
  bool primaryEnabled;
};

TEST(SetupAddressStep, Checklist) {
  // Cancel appears only when an account already exists. While discovering or testing, the primary
  // button reads "正在登录…" and is disabled. The hostile error mixes tags, an entity, a newline and a
  // right-to-left override, to check that it is shown as typed.
  const AddressCase cases[] = {
      {"first run", false, false, false, "", false, "登录", true},
      {"adding another", true, false, false, "", true, "登录", true},
      {"discovering", false, true, false, "", false, "正在登录…", false},
      {"testing", true, false, true, "", true, "正在登录…", false},
      {"error", false, false, false, "请填写密码或客户端授权码", false, "登录", true},
      {"hostile error", false, false, false, "<b>x</b>&amp;\n\u202e", false, "登录", true},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The theme mode is dark so the last check can show that the sign-in form keeps the light
    // theme anyway.
    MainWindow w(false, /*dark=*/true);
    if (c.hasAccount) w.app().accounts.push_back(account("ssl"));
    // addAccount renders once. The flags are set afterwards, and the second render picks them up.
    auto state = addAccount(w);
    state->discovering = c.discovering;
    state->testing = c.testing;
    state->err = c.err;
    w.render();
    QWidget* v = w.root().setupView();
    EXPECT_TRUE(showsText(v, "Ostra Mail"));
    EXPECT_TRUE(showsText(v, "登录你的邮箱"));
    EXPECT_TRUE(showsText(v, "QQ / 163 请先在网页版开启 IMAP/SMTP，再填写客户端授权码；不需要扫码，也不会读取浏览器 Cookie。"));
    ASSERT_NE(field(v, "邮箱账号"), nullptr);
    ASSERT_NE(field(v, "密码"), nullptr);
    EXPECT_EQ(field(v, "密码")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(button(v, "取消") != nullptr, c.cancelShown);
    // button looks controls up by accessible name, so the primary button must carry its label as
    // its name.
    QAbstractButton* primary = button(v, c.primary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
    EXPECT_EQ(button(v, "返回"), nullptr);  // no top bar on the first step
    // Shown as typed, never as markup.
    if (!c.err.empty()) {
      EXPECT_TRUE(showsText(v, QString::fromStdString(c.err)));
    }
    // The sign-in form stays light although the theme mode is dark.
    EXPECT_FALSE(w.theme().dark);
  }
}

TEST(SetupAddressStep, InputsAndStateBothWays) {
  MainWindow w(false);
  auto state = addAccount(w);
  QWidget* v = w.root().setupView();
  // State to view: values written into the state appear in the fields after a render.
  state->email = "wang@example.cn";
  state->password = "pw-1";
  w.render();
  EXPECT_EQ(field(v, "邮箱账号")->text(), "wang@example.cn");
  EXPECT_EQ(field(v, "密码")->text(), "pw-1");

  // Chinese typed through the input method reaches the state once committed, not while composing.
  QLineEdit* email = field(v, "邮箱账号");
  // The field is cleared before composing, so the text returned from composition shows whether the
  // preedit leaked into it.
  email->clear();
  email->setFocus();
  // composeInto returns the field's text while the pinyin was open. An empty result means the
  // preedit stayed out of the field, and the state only gets the committed text.
  EXPECT_EQ(ui_testing::composeInto(email, "zhang", "张三@例子.中国"), "");
  EXPECT_EQ(state->email, "张三@例子.中国");
  QLineEdit* password = field(v, "密码");
  password->clear();
  ui_testing::composeInto(password, "mi", "密码口令");
  // The password field takes committed input method text the same way, even though its echo mode
  // is Password.
  EXPECT_EQ(state->password, "密码口令");
  // A redraw keeps what was typed.
  w.render();
  EXPECT_EQ(email->text(), "张三@例子.中国");
}

// Enter in a field signs in; a second Enter while discovery runs starts nothing more.
TEST(SetupAddressStep, KeyboardOnlyCompletion) {
  MainWindow w(false);
  auto state = addAccount(w);
  QWidget* v = w.root().setupView();
  field(v, "邮箱账号")->setFocus();
  // keyClicks goes to whatever has focus, so this also checks that setFocus landed on the email
  // field.
  QTest::keyClicks(QApplication::focusWidget(), "user@example.com");
  w.key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), field(v, "密码"));
  // Return with an empty password asks the logic to sign in. It refuses and sets err, which must
  // be shown while both fields keep their text.
  w.key(Qt::Key_Return);
  // No password: the logic's error shows under the inputs, which keep their contents.
  EXPECT_TRUE(showsText(v, QString::fromStdString(state->err)));
  EXPECT_FALSE(state->err.empty());
  EXPECT_EQ(field(v, "邮箱账号")->text(), "user@example.com");

  QTest::keyClicks(QApplication::focusWidget(), "secret-pw");
  // With both fields filled, Return starts discovery, which queues at least one worker on the
  // shell without running it.
  w.key(Qt::Key_Return);
  EXPECT_TRUE(state->discovering);
  const std::size_t workers = w.shell().pendingWorkers();
  EXPECT_GE(workers, 1u);
  ASSERT_NE(button(v, "正在登录…"), nullptr);
  // A second Return while discovering must queue no more workers, so the pending count stays the
  // same.
  w.key(Qt::Key_Return);
  EXPECT_EQ(w.shell().pendingWorkers(), workers);

  // Discovery failed: the logic opens the manual step; the user fills it and continues by keyboard alone.
  state->discovering = false;
  state->step = 1;
  state->manual = true;
  state->err = "未找到服务器设置";
  w.render();
  QLineEdit* host = field(v, "IMAP 服务器");
  ASSERT_NE(host, nullptr);
  host->setFocus();
  QTest::keyClicks(host, "mail.example.com");
  // Tab moves from the host to the port field, which checks the field order. Both state fields are
  // already updated before any further render.
  w.key(Qt::Key_Tab);
  QTest::keyClicks(QApplication::focusWidget(), "143");
  EXPECT_EQ(state->imapHost, "mail.example.com");
  EXPECT_EQ(state->imapPort, "143");
  QAbstractButton* next = button(v, "继续");
  ASSERT_NE(next, nullptr);
  next->setFocus();
  // Space activates the focused button as a keyboard user would. testing turns true, and "继续" is
  // replaced by a disabled "正在测试连接…".
  w.key(Qt::Key_Space);
  EXPECT_TRUE(state->testing);
  EXPECT_NE(button(v, "正在测试连接…"), nullptr);
  EXPECT_FALSE(button(v, "正在测试连接…")->isEnabled());
  EXPECT_EQ(button(v, "继续"), nullptr);
}

// The raw TLS string, the label the result card must show, and the segment index the manual
// control must select.
struct SecurityCase {
  std::string mode;
  const char* shown;
  int segment;
};

TEST(SetupResultStep, SecurityShowsTheAccountsRealMode) {
  // " STARTTLS " maps like "starttls", so the mode is matched regardless of surrounding spaces and
  // case. Segment 2 reads "无加密" in every case.
  const SecurityCase cases[] = {
      {"ssl", "SSL/TLS", 0}, {"starttls", "STARTTLS", 1}, {" STARTTLS ", "STARTTLS", 1}, {"none", "无加密", 2}};
  for (const SecurityCase& c : cases) {
    SCOPED_TRACE(c.mode);
    MainWindow w(false);
    auto state = addAccount(w);
    state->step = 1;
    // found holds what discovery produced. prefillManualFields copies the same account into the
    // state's manual fields, which the open manual section then shows.
    state->found = std::make_shared<app::DiscoveredAccount>(app::DiscoveredAccount{account(c.mode), "自动配置", ""});
    app::prefillManualFields(*state, account(c.mode));
    state->manual = true;
    w.render();
    QWidget* v = w.root().setupView();
    EXPECT_TRUE(showsText(v, c.shown));
    auto* imapTLS = ui_testing::named<ui::SegmentedControl>(v, "IMAP 加密");
    ASSERT_NE(imapTLS, nullptr);
    EXPECT_EQ(imapTLS->current(), c.segment);
    EXPECT_EQ(imapTLS->segment(2)->text(), "无加密");
  }
}

TEST(SetupResultStep, FoundBannerErrorsAndManualSection) {
  MainWindow w(false);
  auto state = addAccount(w);
  state->step = 1;
  // The source contains markup and the note contains a newline, to check that both are shown
  // literally.
  state->found = std::make_shared<app::DiscoveredAccount>(
      app::DiscoveredAccount{account("ssl"), "<i>ISP 数据库</i>", "由提供商\n公布的设置"});
  app::prefillManualFields(*state, state->found->Account);
  w.render();
  QWidget* v = w.root().setupView();
  EXPECT_TRUE(showsText(v, "已自动找到账户设置"));
  EXPECT_TRUE(showsText(v, "来源：<i>ISP 数据库</i>"));
  // The note stays hidden until the detail is expanded with "展开".
  EXPECT_FALSE(showsText(v, "由提供商\n公布的设置"));
  EXPECT_TRUE(showsText(v, "li.login"));
  EXPECT_TRUE(showsText(v, "密码 / 授权码"));
  // manual is still false here, so no manual fields exist yet.
  EXPECT_EQ(field(v, "IMAP 服务器"), nullptr);  // manual section closed
  w.click(button(v, "展开"));
  EXPECT_TRUE(state->showDetail);
  EXPECT_TRUE(showsText(v, "由提供商\n公布的设置"));
  w.click(button(v, "收起"));
  EXPECT_FALSE(state->showDetail);

  // An empty note: "展开" reveals nothing.
  state->found->Note.clear();
  state->showDetail = true;
  w.render();
  EXPECT_FALSE(showsText(v, "由提供商\n公布的设置"));

  // The error banner, then the manual section: its fields take over what the cards show.
  state->err = "登录失败：用户名或密码错误";
  w.render();
  EXPECT_TRUE(showsText(v, "登录失败：用户名或密码错误"));
  // "编辑配置" sets manual and opens the fields, prefilled from the found account.
  w.click(button(v, "编辑配置"));
  EXPECT_TRUE(state->manual);
  ASSERT_NE(field(v, "IMAP 服务器"), nullptr);
  EXPECT_EQ(field(v, "IMAP 服务器")->text(), "imap.example.cn");
  EXPECT_EQ(field(v, "登录名")->text(), "li.login");
  field(v, "IMAP 服务器")->setFocus();
  // The commit inserts at the cursor, which sits after the prefilled host. So the state becomes
  // "imap.example.cn" followed by the composed text.
  ui_testing::composeInto(field(v, "IMAP 服务器"), "you", "邮件.例子.中国");
  EXPECT_EQ(state->imapHost, "imap.example.cn邮件.例子.中国");
  // While the manual section is open, the cards show (and "继续" tests) what the fields say.
  const auto cards = v->findChildren<ui::ServerCard*>();
  ASSERT_EQ(cards.size(), 2);
  EXPECT_EQ(cards[0]->host(), "imap.example.cn邮件.例子.中国");
  field(v, "IMAP 端口")->clear();
  // The port is committed with surrounding spaces. The card shows "143" and accountFromSetup
  // parses 143, so the spaces are dropped both for display and for the account.
  ui_testing::composeInto(field(v, "IMAP 端口"), "", " 143 ");
  EXPECT_EQ(cards[0]->port(), "143");
  EXPECT_EQ(app::accountFromSetup(*state).IMAP.Port, 143);
  ui_testing::composeInto(field(v, "SMTP 服务器"), "fa", "发信");
  ui_testing::composeInto(field(v, "登录名"), "li", "李");
  // The login name field also appends the committed text to the prefilled "li.login".
  EXPECT_EQ(state->username, "li.login李");
  auto* smtpTLS = ui_testing::named<ui::SegmentedControl>(v, "SMTP 加密");
  // Segment 1 of the SMTP control stores kTLSIndexStartTLS in the state, and accountFromSetup
  // turns that index into "starttls".
  w.click(smtpTLS->segment(1));
  EXPECT_EQ(state->smtpTLS, app::kTLSIndexStartTLS);
  EXPECT_EQ(app::accountFromSetup(*state).SMTP.TLS, "starttls");
  EXPECT_NE(button(v, "收起配置"), nullptr);
  // "后退" on the result step returns to the address step, step 0.
  w.click(button(v, "后退"));
  EXPECT_EQ(state->step, 0);
}

// key 0 means the "返回" button is clicked instead of a key being pressed. closed says whether setup
// ends and the main view shows. stepAfter is the step expected afterwards.
struct BackCase {
  const char* name;
  app::SetupMode mode;
  int step;
  int key;  // 0: the "返回" button
  bool closed;
  int stepAfter;
};

TEST(SetupFrame, BackButtonAndEscape) {
  // Settings closes with either "返回" or Escape. On the result step "返回" goes back to step 0 while
  // Escape leaves the step at 1. On the address step Escape changes nothing.
  const BackCase cases[] = {
      {"settings, back", app::SetupMode::Settings, 0, 0, true, 0},
      {"settings, escape", app::SetupMode::Settings, 0, Qt::Key_Escape, true, 0},
      {"result step, back", app::SetupMode::AddAccount, 1, 0, false, 0},
      {"result step, escape", app::SetupMode::AddAccount, 1, Qt::Key_Escape, false, 1},
      {"address step, escape", app::SetupMode::AddAccount, 0, Qt::Key_Escape, false, 0},
  };
  for (const BackCase& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow w(true);
    auto state = std::make_shared<app::SetupState>();
    state->mode = c.mode;
    state->step = c.step;
    w.app().setup = state;
    w.render();
    QWidget* v = w.root().setupView();
    if (c.key == 0) {
      ASSERT_NE(button(v, "返回"), nullptr);
      w.click(button(v, "返回"));
    } else {
      // The setup view takes focus so the key press reaches it.
      v->setFocus();
      w.key(c.key);
    }
    EXPECT_EQ(w.app().setup == nullptr, c.closed);
    EXPECT_EQ(state->step, c.stepAfter);
    EXPECT_EQ(w.root().mainView()->isVisibleTo(&w.root()), c.closed);
  }
}

struct BackgroundCase {
  const char* name;
  app::SetupMode mode;
  int step;
  bool dark;
  QColor expected;
};

// The sign-in form is white whatever the theme; the other screens take the frame's light or dark colour.
TEST(SetupFrame, Background) {
  // The address step has the same colour with the theme light or dark. The result and settings
  // screens take a different colour when dark.
  const BackgroundCase cases[] = {
      {"address, light", app::SetupMode::AddAccount, 0, false, QColor(0xff, 0xff, 0xff)},
      {"address, dark", app::SetupMode::AddAccount, 0, true, QColor(0xff, 0xff, 0xff)},
      {"result, light", app::SetupMode::AddAccount, 1, false, QColor(0xf7, 0xf9, 0xfc)},
      {"result, dark", app::SetupMode::AddAccount, 1, true, QColor(0x16, 0x17, 0x19)},
      {"settings, dark", app::SetupMode::Settings, 0, true, QColor(0x16, 0x17, 0x19)},
  };
  for (const BackgroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument selects the dark theme.
    MainWindow w(true, c.dark);
    auto state = std::make_shared<app::SetupState>();
    state->mode = c.mode;
    state->step = c.step;
    w.app().setup = state;
    w.render();
    ui::SetupView* v = w.root().setupView();
    // Below the caption strip, at the left edge: empty frame in every step.
    EXPECT_EQ(w.pixel(v, QPoint(4, v->height() - 4)), c.expected);
    EXPECT_EQ(w.pixel(v, QPoint(4, v->height() / 2)), c.expected);
  }
}

// Every control a user can reach on the setup screens and the settings has a name for assistive technology.
TEST(SetupFrame, EveryVisibleControlIsNamed) {
  struct Screen {
    const char* name;
    app::SetupMode mode;
    int step;
  };
  const Screen screens[] = {{"address", app::SetupMode::AddAccount, 0},
                            {"result", app::SetupMode::AddAccount, 1},
                            {"settings", app::SetupMode::Settings, 0}};
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    MainWindow w(true);
    auto state = std::make_shared<app::SetupState>();
    state->mode = screen.mode;
    state->step = screen.step;
    // manual is set and found is filled, so the result step shows both the server cards and the
    // manual fields.
    state->manual = true;
    state->found = std::make_shared<app::DiscoveredAccount>(app::DiscoveredAccount{account("ssl"), "DNS", ""});
    w.app().setup = state;
    w.render();
    QWidget* v = w.root().setupView();
    int controls = 0;
    for (QWidget* c : v->findChildren<QWidget*>()) {
      // Only visible, focusable buttons and line edits count. NoFocus widgets are not reachable
      // from the keyboard.
      if (!c->isVisibleTo(v) || c->focusPolicy() == Qt::NoFocus) continue;
      if (!qobject_cast<QAbstractButton*>(c) && !qobject_cast<QLineEdit*>(c)) continue;
      ++controls;
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(c);
      ASSERT_NE(node, nullptr);
      // The name is read through the widget's accessibility interface. A name of only whitespace
      // fails too.
      EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << c->metaObject()->className();
    }
    // At least one control must be found, so a screen with nothing on it cannot pass.
    EXPECT_GT(controls, 0);
  }
}

}  // namespace
