// The screens as a user meets them on a real X server, driven by xdotool: the compose window is modal over
// the main window, a file is attached through the real file dialog, an account is added by typing into the
// setup screen (local autoconfig server and the test Dovecot), a message written in the compose window
// arrives with its Sent copy, the theme switch recolours at once, and the account is removed. Screenshots
// of every screen in light and dark are kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "app/app.h"
#include "app/compose_state.h"
#include "integration/send_env.h"
#include "integration/sent_counts.h"
#include "screen_helpers.h"
#include "ui/compose_view.h"
#include "ui/kit_controls.h"
#include "ui/kit_style.h"
#include "ui/qt_shell.h"
#include "ui/root_view.h"
#include "ui/setup_view.h"
#include "ui/window_views.h"
#include "ui_wait.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::button;
using ui_testing::field;
using ui_testing::runLoopUntil;

bool xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The client as main() builds it, with a data directory of its own (accounts file, cache, window state).
class Client {
 public:
  // demo: the sample account; otherwise a first start, pointed at the local discovery servers and Dovecot.
  Client(bool demo, bool dark) : oldDataHome_(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    app_ = app::newApp(shell_, demo);
    if (!demo) {
      app_->network.connect = testenv::options();
      app_->network.discovery = sendenv::discoveryOptions(&discoveryCache_);
    }
    ui::installViews(shell_, *app_);
    app_->onReady();
    app_->themeMode = dark ? 2 : 1;  // the accounts file of a fresh data directory has no say
    app_->applyTheme();
    ready_ = runLoopUntil([this] {
      return !shell_.windows().empty() && main()->isVisible() && main()->renders() > 0 && app_->startupSettled();
    });
    if (ready_) ready_ = activate(main());
  }
  ~Client() {
    (void)shell_.shutdown(std::chrono::seconds(2));
    for (ui::FramelessWindow* w : shell_.windows()) w->hide();
    qputenv("XDG_DATA_HOME", oldDataHome_);
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] app::App& app() { return *app_; }
  [[nodiscard]] ui::FramelessWindow* main() { return shell_.windows().front(); }
  // The compose window while one is shown.
  [[nodiscard]] ui::FramelessWindow* compose() {
    for (ui::FramelessWindow* w : shell_.windows()) {
      if (w != main() && w->isVisible() && w->findChild<ui::ComposeView*>()) return w;
    }
    return nullptr;
  }
  bool activate(QWidget* w) {
    return xdotool({"windowactivate", "--sync", QString::number(w->winId())}) &&
           runLoopUntil([w] { return w->isActiveWindow(); });
  }

  bool key(const QString& keys) { return xdotool({"key", "--clearmodifiers", keys}); }
  bool type(const QString& text) { return xdotool({"type", "--delay", "15", text}); }
  // A real click at the centre of w (or at a point of it).
  bool click(QWidget* w, QPoint at = {-1, -1}) {
    if (w == nullptr) return false;
    if (at == QPoint(-1, -1)) at = w->rect().center();
    if (!scrollTo(w)) return false;
    const QPoint global = w->mapToGlobal(at);
    return clickAt(global);
  }
  // Wheels the scroll area around w until w is wholly in view, as a user would before clicking it.
  bool scrollTo(QWidget* w) {
    QScrollArea* area = nullptr;
    for (QWidget* p = w->parentWidget(); p && !area; p = p->parentWidget()) area = qobject_cast<QScrollArea*>(p);
    if (area == nullptr) return true;
    QWidget* viewport = area->viewport();
    const auto inView = [&] {
      const QRect r(w->mapTo(viewport, QPoint()), w->size());
      return viewport->rect().contains(r);
    };
    for (int i = 0; i < 40 && !inView(); ++i) {
      const bool below = w->mapTo(viewport, QPoint()).y() > 0;
      const QPoint centre = viewport->mapToGlobal(viewport->rect().center());
      if (!xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())})) return false;
      if (!xdotool({"click", below ? "5" : "4"})) return false;
      settle(60);
    }
    return inView();
  }
  bool clickAt(QPoint global) {
    // No --sync: the pointer may already stand there.
    if (!xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())})) return false;
    // The window under the pointer has seen it arrive before the button goes down.
    (void)runLoopUntil([&] {
      QWidget* under = QApplication::widgetAt(global);
      return QCursor::pos() == global && under != nullptr && under->window()->isActiveWindow();
    }, 2000);
    settle();
    return xdotool({"click", "1"});
  }
  void settle(int ms = 150) {
    (void)runLoopUntil([] { return false; }, ms);
  }
  // What the X server shows of the window now (not a render of the widgets).
  [[nodiscard]] QImage onScreen(QWidget* w) {
    return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
  }
  void screenshot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("OSTRA_ARTEFACTS_DIR", QDir::tempPath());
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(w->grab().save(file, "PNG")) << file.toStdString();
  }

 private:
  QByteArray oldDataHome_;
  QTemporaryDir data_;
  ui::QtShell shell_;
  mail::DiscoveryCache discoveryCache_;
  std::unique_ptr<app::App> app_;
  bool ready_ = false;
};

// The servers come from test.sh; without them there is nothing to talk to.
bool serversRunning() { return !qEnvironmentVariableIsEmpty("OSTRA_TESTENV_DIR"); }

TEST(ScreensWindow, ComposeIsModalAndAttachesThroughTheFileDialog) {
  QTemporaryDir files;
  const QString path = files.filePath(QStringLiteral("notes-2024.txt"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("hello attachment");
  f.close();

  Client c(true, false);
  ASSERT_TRUE(c.ready());
  app::App& a = c.app();
  // "C" on the main window opens the compose window.
  ASSERT_TRUE(c.key("c"));
  ASSERT_TRUE(runLoopUntil([&] { return c.compose() != nullptr && c.compose()->isActiveWindow(); }));
  ui::FramelessWindow* compose = c.compose();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(compose));
  EXPECT_EQ(compose->size(), QSize(780, 680));

  // A click on a row of the main window that the compose window does not cover changes nothing.
  const std::vector<app::Message> rows = a.displayedMessages();
  ASSERT_GE(rows.size(), 3u);
  const int selected = a.selected;
  auto* list = c.main()->findChild<QListView*>();
  ASSERT_NE(list, nullptr);
  QPoint target;
  for (int row = 0; row < static_cast<int>(rows.size()) && target.isNull(); ++row) {
    const QRect r = list->visualRect(list->model()->index(row, 0));
    const QPoint global = list->viewport()->mapToGlobal(r.center());
    if (row != selected && r.isValid() && !compose->frameGeometry().contains(global)) target = global;
  }
  ASSERT_FALSE(target.isNull()) << "every row lies under the compose window";
  ASSERT_TRUE(c.clickAt(target));
  c.settle(400);
  EXPECT_EQ(a.selected, selected);
  EXPECT_TRUE(compose->isActiveWindow() || QApplication::activeModalWidget() == compose);
  EXPECT_NE(a.compose, nullptr);

  // "添加附件", then the path typed into the real file dialog.
  ASSERT_TRUE(c.click(button(compose, "添加附件")));
  ASSERT_TRUE(runLoopUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }));
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  EXPECT_EQ(dialog->parentWidget(), compose);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  ASSERT_TRUE(c.activate(dialog));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(runLoopUntil([&] { return name->hasFocus(); }));
  ASSERT_TRUE(c.type(path));
  ASSERT_TRUE(c.key("Return"));
  ASSERT_TRUE(runLoopUntil([&] { return a.compose && a.compose->attachments.size() == 1; }));
  EXPECT_EQ(a.compose->attachments[0].Filename, "notes-2024.txt");
  EXPECT_EQ(a.compose->attachmentPaths, (std::vector<std::string>{path.toStdString()}));
  EXPECT_TRUE(runLoopUntil([&] { return button(compose, "移除附件") != nullptr; }));

  // The window manager's close (Alt+F4) ends the compose; the main window takes clicks again.
  ASSERT_TRUE(c.activate(compose));
  ASSERT_TRUE(c.key("alt+F4"));
  ASSERT_TRUE(runLoopUntil([&] { return a.compose == nullptr && c.compose() == nullptr; }));
  ASSERT_TRUE(c.activate(c.main()));
  ASSERT_TRUE(c.clickAt(target));
  EXPECT_TRUE(runLoopUntil([&] { return a.selected != selected; }));
}

TEST(ScreensWindow, ComposeScreenshots) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    Client c(true, dark);
    ASSERT_TRUE(c.ready());
    const std::vector<app::Message> rows = c.app().displayedMessages();
    ASSERT_FALSE(rows.empty());
    c.app().openReply(rows.front(), false);
    ASSERT_TRUE(runLoopUntil([&] { return c.compose() != nullptr && c.compose()->renders() > 0; }));
    c.app().compose->attachments = {mail::Attachment{.Filename = "季度报告.pdf", .Size = 123456, .Data = std::string(16, 'x')}};
    c.app().compose->attachmentPaths = {"/tmp/q.pdf"};
    c.app().invalidateCompose();
    c.settle(300);
    c.screenshot(c.compose(), dark ? "compose-dark" : "compose-light");
  }
}

// A first start: the address step typed in, discovery through the local autoconfig server, the account
// tested against the test Dovecot and added with its inbox; then a message written in the compose window
// goes out through the test SMTP server; then the settings: the theme switch and the removal.
TEST(ScreensWindow, AddAccountSendAndRemoveItThroughTheScreens) {
  if (!serversRunning()) GTEST_SKIP() << "OSTRA_TESTENV_DIR is not set: the test servers are not running";
  const std::string user = testenv::uniqueUser("screens");
  const std::string recipient = testenv::uniqueUser("screens-to");
  {
    const base::Context ctx = base::Context().withTimeout(60s);
    auto client = testenv::connect(testenv::account(user), ctx);
    ASSERT_NE(client, nullptr);
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(client->Append(ctx, "INBOX", testenv::message("欢迎 " + std::to_string(i), "正文"), {}));
    }
    (void)client->Close();
  }

  Client c(false, false);
  ASSERT_TRUE(c.ready());
  app::App& a = c.app();
  ASSERT_NE(a.setup, nullptr);
  QWidget* main = c.main();
  c.screenshot(main, "setup-address-light");

  // Typed into the address step; Enter signs in.
  QLineEdit* email = field(main, "邮箱账号");
  ASSERT_NE(email, nullptr);
  ASSERT_TRUE(c.click(email));
  ASSERT_TRUE(runLoopUntil([&] { return email->hasFocus(); }));
  const std::string address = user + "@ac-dovecot.test";
  ASSERT_TRUE(c.type(QString::fromStdString(address)));
  ASSERT_TRUE(c.key("Tab"));
  ASSERT_TRUE(runLoopUntil([&] { return field(main, "密码")->hasFocus(); }));
  ASSERT_TRUE(c.type(QString::fromStdString(sendenv::env().password)));
  ASSERT_TRUE(c.key("Return"));
  ASSERT_TRUE(runLoopUntil([&] { return a.setup == nullptr; }, 60000)) << (a.setup ? a.setup->err : "");
  ASSERT_EQ(a.accounts.size(), 1u);
  EXPECT_EQ(a.accounts.front().Email, address);
  ASSERT_TRUE(runLoopUntil([&] { return a.displayedMessages().size() == 3; }, 60000));
  c.settle(300);
  c.screenshot(main, "main-account-light");

  // A message written in the compose window: it goes out after the undo time, arrives in the recipient's
  // INBOX, and its copy lands in the sender's Sent folder.
  ASSERT_TRUE(c.activate(main));
  ASSERT_TRUE(c.key("c"));
  ASSERT_TRUE(runLoopUntil([&] { return c.compose() != nullptr && c.compose()->isActiveWindow(); }));
  ui::FramelessWindow* compose = c.compose();
  ASSERT_TRUE(runLoopUntil([&] { return field(compose, "收件人") && field(compose, "收件人")->hasFocus(); }));
  ASSERT_TRUE(c.type(QString::fromStdString(recipient + "@ac-dovecot.test")));
  ASSERT_TRUE(c.click(field(compose, "主题")));
  const std::string subject = "screens-" + recipient;
  ASSERT_TRUE(c.type(QString::fromStdString(subject)));
  ASSERT_TRUE(c.click(compose->findChild<ui::ComposeView*>()->body()));
  ASSERT_TRUE(c.type(QStringLiteral("written in the compose window")));
  ASSERT_TRUE(runLoopUntil([&] { return a.compose && a.compose->body == "written in the compose window"; }));
  ASSERT_TRUE(c.click(button(compose, "发送")));
  ASSERT_TRUE(runLoopUntil([&] { return a.compose == nullptr && c.compose() == nullptr; }));
  const auto arrived = [&](const std::string& who, const std::string& folder) {
    for (const mail::MessageSummary& s : sentcounts::folder(who, folder)) {
      if (s.Subject == subject) return true;
    }
    return false;
  };
  EXPECT_TRUE(runLoopUntil([&] { return a.outboxCount == 0 && arrived(recipient, "INBOX"); }, 90000));
  EXPECT_TRUE(runLoopUntil([&] { return arrived(user, "Sent"); }, 30000));

  // The settings: the theme switch recolours the window at once, on screen.
  ASSERT_TRUE(c.activate(main));
  ASSERT_TRUE(c.click(button(main, "账户设置")));
  ASSERT_TRUE(runLoopUntil([&] { return a.setup && a.setup->mode == app::SetupMode::Settings; }));
  c.settle(300);
  c.screenshot(main, "settings-light");
  auto* setupView = main->findChild<ui::SetupView*>();
  const QPoint probe = setupView->mapTo(main, QPoint(4, setupView->height() - 4));
  const auto shown = [&] { return c.onScreen(main).pixelColor(probe); };
  EXPECT_EQ(shown(), ui::uiStyle().setup.lightBackground);
  auto* modes = ui_testing::named<ui::SegmentedControl>(main, "主题");
  ASSERT_NE(modes, nullptr);
  ASSERT_TRUE(c.click(modes->segment(2)));
  EXPECT_TRUE(runLoopUntil([&] { return shown() == ui::uiStyle().setup.darkBackground; }, 3000))
      << shown().name().toStdString();
  EXPECT_EQ(a.themeMode, 2);
  c.settle(300);
  c.screenshot(main, "settings-dark");

  // Removal asks first, then the account goes and the address step comes back.
  ASSERT_TRUE(c.click(button(main, QString::fromStdString("移除 " + address))));
  ASSERT_TRUE(runLoopUntil([&] { return button(main, "确认移除") != nullptr; }));
  ASSERT_TRUE(c.click(button(main, "确认移除")));
  ASSERT_TRUE(runLoopUntil([&] { return a.accounts.empty(); }, 30000));
  EXPECT_TRUE(runLoopUntil([&] { return ui_testing::showsText(main, "登录你的邮箱"); }));
  c.settle(300);
  c.screenshot(main, "setup-address-after-removal");
}

// The manual path: nothing is found for the domain, so the result step opens its fields; typed in with the
// keyboard and confirmed with "继续", they are tested against the test Dovecot and the account is added.
TEST(ScreensWindow, AddAnAccountByTypingItsServers) {
  if (!serversRunning()) GTEST_SKIP() << "OSTRA_TESTENV_DIR is not set: the test servers are not running";
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    Client c(false, dark);
    ASSERT_TRUE(c.ready());
    app::App& a = c.app();
    QWidget* main = c.main();
    c.screenshot(main, "setup-address" + suffix);
    const std::string address = testenv::uniqueUser("manual") + "@nothing.test";
    ASSERT_TRUE(c.click(field(main, "邮箱账号")));
    ASSERT_TRUE(c.type(QString::fromStdString(address)));
    ASSERT_TRUE(c.key("Tab"));
    ASSERT_TRUE(c.type(QString::fromStdString(sendenv::env().password)));
    ASSERT_TRUE(c.key("Return"));
    ASSERT_TRUE(runLoopUntil([&] { return a.setup && a.setup->step == 1 && !a.setup->discovering; }, 60000));
    ASSERT_TRUE(runLoopUntil([&] { return field(main, "IMAP 服务器") != nullptr; }));
    c.settle(300);  // the result step's layout settles
    EXPECT_FALSE(a.setup->err.empty());
    EXPECT_TRUE(ui_testing::showsText(main, QString::fromStdString(a.setup->err)));

    const auto typeInto = [&](const char* name, const std::string& text) {
      QLineEdit* f = field(main, name);
      ASSERT_NE(f, nullptr) << name;
      ASSERT_TRUE(c.click(f));
      ASSERT_TRUE(runLoopUntil([&] { return f->hasFocus(); })) << name;
      ASSERT_TRUE(c.key("ctrl+a"));
      ASSERT_TRUE(c.type(QString::fromStdString(text)));
      EXPECT_TRUE(runLoopUntil([&] { return f->text().toStdString() == text; })) << name;
    };
    typeInto("IMAP 服务器", "127.0.0.1");
    typeInto("IMAP 端口", std::to_string(testenv::env().sslPort));
    typeInto("SMTP 服务器", "127.0.0.1");
    typeInto("SMTP 端口", std::to_string(sendenv::env().smtpSSLPort));
    for (const char* security : {"IMAP 加密", "SMTP 加密"}) {
      auto* control = ui_testing::named<ui::SegmentedControl>(main, security);
      ASSERT_NE(control, nullptr) << security;
      ASSERT_TRUE(c.click(control->segment(0)));
      EXPECT_TRUE(runLoopUntil([&] { return control->current() == 0; })) << security;
    }
    EXPECT_EQ(a.setup->imapHost, "127.0.0.1");
    EXPECT_EQ(a.setup->smtpPort, std::to_string(sendenv::env().smtpSSLPort));
    c.settle(300);
    c.screenshot(main, "setup-manual" + suffix);

    ASSERT_TRUE(c.click(button(main, "继续")));
    ASSERT_TRUE(runLoopUntil([&] { return a.setup == nullptr; }, 60000)) << (a.setup ? a.setup->err : "");
    ASSERT_EQ(a.accounts.size(), 1u);
    EXPECT_EQ(a.accounts.front().IMAP, (mail::Server{"127.0.0.1", testenv::env().sslPort, "ssl"}));
    EXPECT_EQ(a.accounts.front().SMTP, (mail::Server{"127.0.0.1", sendenv::env().smtpSSLPort, "ssl"}));
    c.settle(500);
    c.screenshot(main, "main-account" + suffix);
  }
}

}  // namespace
