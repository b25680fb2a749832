// The settings screen: its texts, account removal with confirmation, the appearance controls bound both
// ways, and the update row wired to the App's check and install.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/shell.h"
#include "main_window_fixture.h"
#include "screen_helpers.h"
#include "ui/kit_controls.h"
#include "ui/root_view.h"
#include "ui/settings_view.h"
#include "ui/setup_view.h"

namespace {

using ui_testing::button;
using ui_testing::MainWindow;
using ui_testing::showsText;

app::Account account(const std::string& id, const std::string& name) {
  app::Account a;
  a.ID = id;
  a.Name = name;
  a.Email = id + "@example.cn";
  a.Provider = "custom";
  a.IMAP = {"imap.example.cn", 993, "ssl"};
  a.SMTP = {"smtp.example.cn", 465, "ssl"};
  return a;
}

// Puts a fresh SetupState in Settings mode on the App and renders, so the root view switches to
// the settings screen. The shared state is returned so a test can read back what the view writes
// into it, such as confirmRemove.
std::shared_ptr<app::SetupState> openSettings(MainWindow& w) {
  auto state = std::make_shared<app::SetupState>();
  state->mode = app::SetupMode::Settings;
  w.app().setup = state;
  w.render();
  return state;
}

// The settings widget is reached through the root's setup view each time it is needed.
QWidget* settings(MainWindow& w) { return w.root().setupView()->settings(); }

TEST(SettingsView, TextsShortcutsAndAbout) {
  MainWindow w(true);
  // The cache path holds non-ASCII characters and angle brackets, so the exact label match below
  // shows the path is displayed verbatim.
  w.app().cacheDir = "/home/李/数据/<cache>";
  openSettings(w);
  QWidget* v = settings(w);
  ASSERT_TRUE(v->isVisibleTo(&w.root()));
  for (const char* text : {"设置", "账户、外观和本地数据", "账户", "外观", "快捷键", "在邮件列表或阅读窗格中使用。", "关于",
                           "会话视图", "自动显示图片", "加载邮件中的远程图片；关闭后只在你点击时加载",
                           "Ostra Mail 1.0.0 · 本地优先 · 无遥测 · 邮件只与你的邮件服务器通信",
                           "本地缓存：/home/李/数据/<cache>"}) {
    // showsText needs an exact match on a visible QLabel, so extra punctuation or a hidden label
    // fails. The streamed text names the entry that failed.
    EXPECT_TRUE(showsText(v, QString::fromUtf8(text))) << text;
  }
  // Each pair is a key label and its description. The array order is the top-to-bottom order the
  // keys column must show.
  const std::pair<const char*, const char*> shortcuts[] = {
      {"J / K", "下一封 / 上一封"}, {"C", "写邮件"}, {"R / A", "回复 / 全部回复"}, {"F", "转发"},
      {"E", "归档"},               {"Shift + 3", "删除"}, {"S", "星标"}, {"/", "聚焦搜索"},
      {"Ctrl + N", "写邮件"},      {"Ctrl + R", "同步"}};
  // The keys column, top to bottom, is the table's order.
  QList<QLabel*> keys;
  // Collects every label whose text equals one of the key strings. A duplicate or missing key
  // label makes the size assertion below fail.
  for (QLabel* label : v->findChildren<QLabel*>()) {
    for (const auto& [k, d] : shortcuts) {
      if (label->text() == QString::fromUtf8(k)) keys << label;
    }
  }
  // Sorting by on-screen y compares the visual order, not the order in which the children were
  // created.
  std::sort(keys.begin(), keys.end(), [](QLabel* a, QLabel* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
  ASSERT_EQ(keys.size(), static_cast<qsizetype>(std::size(shortcuts)));
  for (std::size_t i = 0; i < std::size(shortcuts); ++i) {
    EXPECT_EQ(keys[static_cast<qsizetype>(i)]->text(), QString::fromUtf8(shortcuts[i].first));
    EXPECT_TRUE(showsText(v, QString::fromUtf8(shortcuts[i].second)));
  }

  // A cache that failed to open hides its line.
  w.app().cacheErr = "cache: open: disk full";
  // Renders again after setting cacheErr. The same v pointer is used afterwards, so the settings
  // widget must survive the redraw.
  w.render();
  EXPECT_FALSE(showsText(v, "本地缓存：/home/李/数据/<cache>"));
}

TEST(SettingsView, RemovalAsksForConfirmationAndMovesIt) {
  // dataDir points into this temporary directory, so confirming the removal writes its accounts
  // file there.
  QTemporaryDir data;  // the removal saves the accounts file
  MainWindow w(true);
  w.shell().dataDir = data.path().toStdString();
  w.app().accounts.push_back(account("a1", "李雷"));
  // A name containing markup tags checks that account names are displayed literally and not as
  // rich text.
  w.app().accounts.push_back(account("a2", "<b>韩梅梅</b>"));
  auto state = openSettings(w);
  QWidget* v = settings(w);
  EXPECT_TRUE(showsText(v, "设置"));
  // Account data is shown as typed; the demo account has no removal.
  bool hostileName = false;
  // Finding the literal tagged text among the ElidedLabels shows that the tags were not
  // interpreted.
  for (auto* label : v->findChildren<ui::ElidedLabel*>()) hostileName |= label->text() == "<b>韩梅梅</b>";
  EXPECT_TRUE(hostileName);
  // The demo account present with MainWindow(true) has no removal button. Only the two added
  // accounts offer one.
  EXPECT_EQ(button(v, "移除 alex.chen@example.com"), nullptr);
  ASSERT_NE(button(v, "移除 a1@example.cn"), nullptr);

  // The first click only arms the confirmation: confirmRemove holds "a1", and that account's
  // removal button is replaced by "确认移除".
  w.click(button(v, "移除 a1@example.cn"));
  EXPECT_EQ(state->confirmRemove, "a1");
  EXPECT_NE(button(v, "确认移除"), nullptr);
  EXPECT_EQ(button(v, "移除 a1@example.cn"), nullptr);
  // Clicking another account's button moves the pending confirmation to it and brings back a1's
  // button. Only one confirmation is open at a time.
  w.click(button(v, "移除 a2@example.cn"));
  EXPECT_EQ(state->confirmRemove, "a2");
  EXPECT_NE(button(v, "移除 a1@example.cn"), nullptr);
  w.click(button(v, "取消"));
  EXPECT_TRUE(state->confirmRemove.empty());
  EXPECT_EQ(button(v, "确认移除"), nullptr);

  w.click(button(v, "移除 a2@example.cn"));
  w.click(button(v, "确认移除"));
  // Two accounts remain, the demo one and a1, with a1 last. So a2 was removed and the others kept
  // their order.
  ASSERT_EQ(w.app().accounts.size(), 2u);
  EXPECT_EQ(w.app().accounts.back().ID, "a1");
  EXPECT_TRUE(state->confirmRemove.empty());
  EXPECT_EQ(button(v, "移除 a2@example.cn"), nullptr);

  // Adding an account replaces the App's setup state with one in AddAccount mode, whose address
  // step shows the email field.
  w.click(button(v, "添加账户"));
  ASSERT_NE(w.app().setup, nullptr);
  EXPECT_EQ(w.app().setup->mode, app::SetupMode::AddAccount);
  EXPECT_NE(ui_testing::field(w.root().setupView(), "邮箱账号"), nullptr);
}

TEST(SettingsView, AppearanceBoundBothWays) {
  QTemporaryDir data;
  MainWindow w(true);
  w.shell().dataDir = data.path().toStdString();
  // A cursor row of 3 and a non-empty multi-selection are set so that the conversation toggle
  // below can be seen to reset both.
  w.app().selected = 3;
  w.app().selectedIDs.insert(w.app().keyOf(w.app().messages.front()));
  openSettings(w);
  QWidget* v = settings(w);
  // named returns null when no visible control, or more than one, has the name. So these asserts
  // also prove each name is unique.
  auto* mode = ui_testing::named<ui::SegmentedControl>(v, "主题");
  auto* threads = ui_testing::named<ui::Switch>(v, "会话视图");
  auto* images = ui_testing::named<ui::Switch>(v, "自动显示图片");
  ASSERT_NE(mode, nullptr);
  ASSERT_NE(threads, nullptr);
  ASSERT_NE(images, nullptr);
  // Before any click, the controls are drawn from the App: the current segment equals themeMode
  // and the switch equals threadView.
  EXPECT_EQ(mode->current(), w.app().themeMode);
  EXPECT_EQ(threads->isChecked(), w.app().threadView);
  // Remote images are the logic's default: off.
  EXPECT_FALSE(images->isChecked());

  // Clicking segment 2 stores 2 in themeMode, sets the shell's theme source to "dark" and darkens
  // the window theme, all without an explicit render call.
  w.click(mode->segment(2));
  EXPECT_EQ(w.app().themeMode, 2);
  EXPECT_EQ(w.shell().themeSource(), "dark");
  EXPECT_TRUE(w.theme().dark);  // the window recolours at once
  // The accounts file appearing in the temporary data dir shows the theme choice was saved.
  EXPECT_TRUE(QFile::exists(data.filePath("accounts.json")));

  const bool threadsBefore = w.app().threadView;
  // Toggling the conversation view resets selected from 3 to 0 and empties selectedIDs.
  w.click(threads);
  EXPECT_EQ(w.app().threadView, !threadsBefore);
  EXPECT_EQ(w.app().selected, 0);
  EXPECT_TRUE(w.app().selectedIDs.empty());

  w.click(images);
  EXPECT_TRUE(w.app().autoLoadImages);
  w.render();
  EXPECT_TRUE(images->isChecked());  // the user's choice is kept across redraws
  // The App's values reach the controls.
  w.app().themeMode = 1;
  w.app().threadView = threadsBefore;
  w.render();
  EXPECT_EQ(mode->current(), 1);
  EXPECT_EQ(threads->isChecked(), threadsBefore);

  // The choice is saved: read back at the next start, the switch shows it on.
  w.app().autoLoadImages = false;
  // loadState reads the saved state through the shell, and drain runs the queued work.
  // autoLoadImages comes back true from what the switch click saved.
  w.app().loadState();
  w.shell().drain();
  EXPECT_TRUE(w.app().autoLoadImages);
  // Reopening settings renders again. The earlier images pointer is still checked, so the same
  // switch widget is reused across renders.
  openSettings(w);
  EXPECT_TRUE(images->isChecked());
}

// One row of the update table: the App fields to set, the status text expected, and whether
// "下载并安装" must appear.
struct UpdateRowCase {
  const char* name;
  bool pending;
  bool installing;
  std::string status;
  bool installShown;
};

TEST(SettingsView, UpdateRowFollowsTheApp) {
  // Install is offered only when an update is pending and not already installing. The failed
  // status contains angle brackets, to check it is shown literally.
  const UpdateRowCase cases[] = {
      {"idle", false, false, "", false},
      {"found", true, false, "发现新版本 2.0.0", true},
      {"installing", true, true, "正在下载 2.0.0… 50%", false},
      {"failed", true, false, "更新失败：<连接被拒绝>", true},
  };
  for (const UpdateRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh window for each case, so no update state carries over between rows.
    MainWindow w(true);
    if (c.pending) w.app().pendingUpdate = std::make_shared<app::UpdateInfo>(app::UpdateInfo{"2.0.0", {}});
    w.app().installingUpdate = c.installing;
    w.app().updateStatus = c.status;
    openSettings(w);
    QWidget* v = settings(w);
    EXPECT_NE(button(v, "检查更新"), nullptr);
    // Comparing nullness with installShown checks presence and absence alike.
    EXPECT_EQ(button(v, "下载并安装") != nullptr, c.installShown);
    if (!c.status.empty()) {
      EXPECT_TRUE(showsText(v, QString::fromStdString(c.status)));
    }
  }
}

TEST(SettingsView, UpdateButtonsCallCheckAndInstall) {
  MainWindow w(true);
  // The fake shell answers the update check with version 2.0.0 once its workers run.
  w.shell().updateAnswer = std::optional<app::UpdateInfo>(app::UpdateInfo{"2.0.0", {}});
  openSettings(w);
  QWidget* v = settings(w);
  w.click(button(v, "检查更新"));
  EXPECT_TRUE(w.app().updateChecking);
  EXPECT_TRUE(showsText(v, "正在检查…"));
  w.click(button(v, "检查更新"));  // a second press while checking starts nothing
  // runWorkers completes the check. updateChecks being 1 confirms that the second press started no
  // second check.
  w.shell().runWorkers();
  w.render();
  EXPECT_EQ(w.shell().updateChecks.load(), 1);
  EXPECT_TRUE(showsText(v, "发现新版本 2.0.0"));
  ASSERT_NE(button(v, "下载并安装"), nullptr);

  // The install is made to fail so the test can follow the failure status and see the button come
  // back.
  w.shell().installResult = base::Error("update: download: refused");
  w.click(button(v, "下载并安装"));
  EXPECT_TRUE(w.app().installingUpdate);
  // While installingUpdate is true, the install button is removed from the row.
  EXPECT_EQ(button(v, "下载并安装"), nullptr);
  w.shell().runWorkers();
  w.render();
  EXPECT_EQ(w.shell().installs.load(), 1);
  // The status begins with the failure prefix, followed by text from the error.
  EXPECT_TRUE(QString::fromStdString(w.app().updateStatus).startsWith("更新失败："));
  EXPECT_TRUE(showsText(v, QString::fromStdString(w.app().updateStatus)));
  EXPECT_NE(button(v, "下载并安装"), nullptr);  // offered again after a failure
}

}  // namespace
