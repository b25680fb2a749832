// The state record: defaults, demo state, the update rule, the ready handler and second instances.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/demo.h"
#include "support/fake_shell.h"

namespace {

using testing_support::FakeShell;
using testing_support::FakeWindow;

TEST(NewApp, DefaultsOutsideDemo) {
  FakeShell shell;
  // The app is built without demo data, so it starts on the setup screen with step 0 and an empty
  // email.
  const auto a = app::newApp(shell, false);
  EXPECT_EQ(a->folders, app::defaultFolders());
  EXPECT_EQ(a->folder, "inbox");
  EXPECT_TRUE(a->messages.empty());
  EXPECT_EQ(a->selected, -1);
  // EXPECT_FLOAT_EQ compares the pane widths with a float tolerance, since they are floating
  // values.
  EXPECT_FLOAT_EQ(a->sidebarWidth, 210);
  EXPECT_FLOAT_EQ(a->listWidth, 330);
  EXPECT_EQ(a->themeMode, 1);
  EXPECT_EQ(a->status, "未连接");
  EXPECT_TRUE(a->richBody);
  EXPECT_TRUE(a->threadView);
  EXPECT_FALSE(a->autoLoadImages);  // remote images wait for consent
  ASSERT_NE(a->setup, nullptr);
  EXPECT_EQ(a->setup->step, 0);
  EXPECT_TRUE(a->setup->email.empty());
  EXPECT_TRUE(a->accounts.empty());
  // With no accounts, activeAccountRecord returns nullptr instead of a record.
  EXPECT_EQ(a->activeAccountRecord(), nullptr);
  EXPECT_EQ(a->win, nullptr);
  EXPECT_TRUE(a->secrets.empty());
  EXPECT_TRUE(a->remoteImages.empty());
}

TEST(NewApp, DefaultFolderTable) {
  const std::vector<app::Folder> folders = app::defaultFolders();
  // The expected rows are in display order. The loop compares by index, so a reordered table fails
  // even when its contents match.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"inbox", "收件箱", "inbox"},        {"drafts", "草稿", "file-text"},  {"sent", "已发送", "send"},
      {"archive", "归档", "archive"},      {"junk", "垃圾邮件", "circle-alert"}, {"trash", "废纸篓", "trash-2"},
      {"starred", "星标邮件", "star"},
  };
  ASSERT_EQ(folders.size(), expected.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].ID, std::get<0>(expected[i]));
    EXPECT_EQ(folders[i].Name, std::get<1>(expected[i]));
    EXPECT_EQ(folders[i].Icon, std::get<2>(expected[i]));
    // Every default folder's Special equals its ID. No folder has a RemoteName, an unread count or
    // a selection yet.
    EXPECT_EQ(folders[i].Special, folders[i].ID);
    EXPECT_EQ(folders[i].Unread, 0);
    EXPECT_TRUE(folders[i].RemoteName.empty());
    EXPECT_FALSE(folders[i].Selected);
  }
}

TEST(NewApp, DemoState) {
  FakeShell shell;
  const auto a = app::newApp(shell, true);
  // The demo app has no setup state, so it opens straight onto the mail view with account "demo"
  // active.
  EXPECT_EQ(a->setup, nullptr);
  EXPECT_EQ(a->activeAccount, "demo");
  ASSERT_EQ(a->accounts.size(), 1u);
  const app::Account& acct = a->accounts[0];
  EXPECT_EQ(acct.ID, "demo");
  EXPECT_EQ(acct.Name, "Personal");
  EXPECT_EQ(acct.Auth, "password");
  EXPECT_EQ(acct.Provider, "gmail");
  EXPECT_EQ(acct.IMAP.Port, 993);
  EXPECT_EQ(acct.IMAP.TLS, "ssl");
  EXPECT_EQ(acct.SMTP.Port, 465);
  EXPECT_EQ(acct.SMTP.TLS, "ssl");
  // Pointer equality shows that activeAccountRecord returns the element stored in accounts, not a
  // separate record.
  EXPECT_EQ(a->activeAccountRecord(), &a->accounts[0]);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(a->status, "已同步");
  EXPECT_FALSE(a->autoLoadImages);

  struct FolderRow {
    const char* id;
    const char* name;
    const char* icon;
    int unread;
    bool selected;
  };
  // The demo folder order differs from defaultFolders: starred comes second and junk is absent.
  // Only inbox is selected and carries 12 unread.
  const FolderRow rows[] = {{"inbox", "收件箱", "inbox", 12, true},     {"starred", "星标邮件", "star", 3, false},
                            {"sent", "已发送", "send", 0, false},       {"drafts", "草稿", "file-text", 1, false},
                            {"archive", "归档", "archive", 0, false},   {"trash", "废纸篓", "trash-2", 0, false}};
  ASSERT_EQ(a->folders.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(a->folders[i].ID, rows[i].id);
    EXPECT_EQ(a->folders[i].Name, rows[i].name);
    EXPECT_EQ(a->folders[i].Icon, rows[i].icon);
    EXPECT_EQ(a->folders[i].Unread, rows[i].unread);
    EXPECT_EQ(a->folders[i].Selected, rows[i].selected);
    EXPECT_EQ(a->folders[i].Special, rows[i].id);
    EXPECT_TRUE(a->folders[i].RemoteName.empty());
  }
  // The nine messages match the demoMessages table checked in the next test.
  EXPECT_EQ(a->messages.size(), 9u);
}

TEST(DemoMessages, TableOfNine) {
  FakeShell shell;
  // Ages are measured from shell.now(), the fake clock. For example, minutes(1440) is one day and
  // minutes(2880) is two days before it.
  const base::Time now = shell.now();
  const std::vector<app::Message> ms = app::demoMessages(now);
  using std::chrono::minutes;
  struct Row {
    const char* id;
    const char* folder;
    std::uint32_t uid;
    minutes age;
    bool unread, starred, hasFiles;
  };
  const Row rows[] = {
      {"m1", "inbox", 1, minutes(18), true, true, false},          {"m2", "inbox", 2, minutes(60), true, false, true},
      {"m3", "inbox", 3, minutes(180), true, false, false},        {"m4", "inbox", 4, minutes(360), false, false, true},
      {"m5", "inbox", 5, minutes(1440), false, true, false},       {"m6", "inbox", 6, minutes(2880), false, false, false},
      {"m7", "inbox", 7, minutes(4320), false, false, false},      {"m8", "inbox", 8, minutes(5760), false, false, true},
      {"draft:demo-plan", "drafts", 9, minutes(120), false, false, false},
  };
  ASSERT_EQ(ms.size(), std::size(rows));
  const std::string demoAddress = app::demoAccount().Email;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    const app::Message& m = ms[i];
    SCOPED_TRACE(m.ID);
    EXPECT_EQ(m.ID, rows[i].id);
    EXPECT_EQ(m.AccountID, "demo");
    EXPECT_EQ(m.Folder, rows[i].folder);
    EXPECT_EQ(m.UID, rows[i].uid);
    // since must give back exactly the age in the table, so dates are set from the clock with no
    // rounding.
    EXPECT_EQ(now.since(m.Date), rows[i].age);
    EXPECT_EQ(m.Unread, rows[i].unread);
    EXPECT_EQ(m.Starred, rows[i].starred);
    EXPECT_EQ(m.HasFiles, rows[i].hasFiles);
    EXPECT_FALSE(m.Subject.empty());
    EXPECT_FALSE(m.Preview.empty());
    EXPECT_FALSE(m.Body.empty());
    // Each attachment's Size must equal the byte length of its Data.
    for (const app::Attachment& att : m.Attachments) EXPECT_EQ(att.Size, static_cast<std::int64_t>(att.Data.size()));
    // Inbox messages are received ones, addressed only to the demo account's own address. The
    // draft has no sender and exactly one recipient.
    if (m.Folder == "inbox") {
      EXPECT_FALSE(m.FromName.empty());
      EXPECT_FALSE(m.FromEmail.empty());
      EXPECT_EQ(m.To, std::vector<std::string>{demoAddress});
    } else {
      EXPECT_TRUE(m.FromName.empty());
      EXPECT_TRUE(m.FromEmail.empty());
      EXPECT_EQ(m.To.size(), 1u);
    }
  }
  // The build notification carries HTML with the inline logo and two attachments.
  const app::Message& m2 = ms[1];
  // The HTML refers to the inline image by its cid, and attachment 1 carries the matching
  // ContentID "ostra-logo" and the Inline flag.
  EXPECT_NE(m2.HTML.find("cid:ostra-logo"), std::string::npos);
  ASSERT_EQ(m2.Attachments.size(), 2u);
  EXPECT_EQ(m2.Attachments[0].Filename, "build.log");
  EXPECT_EQ(m2.Attachments[0].ContentType, "text/plain; charset=utf-8");
  EXPECT_EQ(m2.Attachments[1].Filename, "ostra-logo.png");
  EXPECT_EQ(m2.Attachments[1].ContentType, "image/png");
  EXPECT_EQ(m2.Attachments[1].ContentID, "ostra-logo");
  EXPECT_TRUE(m2.Attachments[1].Inline);
  EXPECT_EQ(m2.Attachments[1].Data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(ms[3].Attachments.size(), 1u);
  EXPECT_EQ(ms[7].Attachments.size(), 1u);
  // Built afresh: a later call moves the dates with the clock.
  EXPECT_EQ(app::demoMessages(now.add(std::chrono::hours(1)))[0].Date.since(ms[0].Date), std::chrono::hours(1));
}

// Before the window exists too, a worker's step waits for the main loop instead of running on the worker.
TEST(Update, FromAWorkerOnlyQueues) {
  FakeShell shell;
  auto a = app::newApp(shell, true);
  // Records which thread the step runs on, so it can be compared with the test's main thread after
  // drain.
  std::thread::id ranOn;
  std::thread worker([&] {
    a->update([&] {
      ranOn = std::this_thread::get_id();
      a->status = "from worker";
    });
  });
  worker.join();
  // The worker has returned, but the step sits queued. The status stays at the demo's initial
  // value until drain.
  EXPECT_EQ(a->status, "已同步");
  EXPECT_EQ(shell.pending(), 1u);
  EXPECT_EQ(shell.drain(), 1);
  EXPECT_EQ(a->status, "from worker");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Update, WithWindowPostsAndRedraws) {
  FakeShell shell;
  auto a = app::newApp(shell, true);
  // onReady creates the window and posts centring and showing. The drain runs those, so later
  // invalidation counts start from a settled state.
  a->onReady();
  shell.drain();
  auto* win = static_cast<FakeWindow*>(a->win.get());
  const int before = win->invalidations;
  std::vector<std::string> order;
  a->update([&] {
    order.push_back("step");
    a->status = "from worker";
  });
  EXPECT_EQ(a->status, "已同步");  // nothing happens until the main loop runs the step
  EXPECT_EQ(shell.drain(), 1);
  EXPECT_EQ(a->status, "from worker");
  // Running the posted step also invalidates the window once, so the change gets redrawn.
  EXPECT_EQ(win->invalidations, before + 1);
}

TEST(Ready, CreatesMainWindowAndShowsIt) {
  FakeShell shell;
  auto a = app::newApp(shell, true);
  // themeMode 2 is set before onReady. The theme source is applied while onReady runs, without a
  // drain.
  a->themeMode = 2;
  a->onReady();
  EXPECT_EQ(shell.themeSourceValue, "dark");
  ASSERT_EQ(shell.windows.size(), 1u);
  const auto& win = shell.windows[0];
  EXPECT_EQ(a->win, win);
  EXPECT_EQ(win->role, app::WindowRole::Main);
  EXPECT_EQ(win->options.title, "Ostra Mail");
  // The window option checks pin the main window's size, minimum size, title bar and per-theme
  // background colours.
  EXPECT_EQ(win->options.width, 1000);
  EXPECT_EQ(win->options.height, 640);
  EXPECT_EQ(win->options.minWidth, 860);
  EXPECT_EQ(win->options.minHeight, 560);
  EXPECT_EQ(win->options.titleBarHeight, 44);
  EXPECT_TRUE(win->options.hiddenTitleBar);
  EXPECT_TRUE(win->options.hideSystemButtons);
  EXPECT_EQ(win->options.lightBackground, "#fafaf8");
  EXPECT_EQ(win->options.darkBackground, "#161719");
  EXPECT_EQ(win->options.stateKey, "main-v2");
  // Centring and showing are posted to the main loop, in that order.
  EXPECT_TRUE(win->calls.empty());
  shell.drain();
  EXPECT_EQ(win->calls, (std::vector<std::string>{"center", "show"}));
  EXPECT_GE(win->invalidations, 1);
}

TEST(Ready, ChromeActsOnTheMainWindow) {
  FakeShell shell;
  auto a = app::newApp(shell, true);
  // The chrome callbacks exist only once onReady has built the window.
  a->onReady();
  shell.drain();
  auto* win = static_cast<FakeWindow*>(a->win.get());
  EXPECT_FALSE(a->chrome.maximized);
  ASSERT_TRUE(a->chrome.minimize && a->chrome.toggleMaximize && a->chrome.close);
  // toggleMaximize changes the fake window's maximized flag. The calls list then records each
  // chrome action after the centre and show from startup.
  a->chrome.toggleMaximize();
  EXPECT_TRUE(win->maximized);
  a->chrome.minimize();
  a->chrome.close();
  EXPECT_EQ(win->calls, (std::vector<std::string>{"center", "show", "toggleMaximize", "minimize", "close"}));
}

TEST(SecondInstance, RestoresShowsAndFocusesOnTheMainLoop) {
  FakeShell shell;
  auto a = app::newApp(shell, true);
  // With no window yet, a second instance posts nothing to the main loop.
  a->onSecondInstance();  // before the window exists: nothing to bring forward
  EXPECT_EQ(shell.pending(), 0u);
  a->onReady();
  shell.drain();
  auto* win = static_cast<FakeWindow*>(a->win.get());
  win->calls.clear();
  // A minimised window is restored before being shown and focused. The three calls are posted, not
  // run at once.
  win->minimized = true;
  a->onSecondInstance();
  EXPECT_TRUE(win->calls.empty());
  shell.drain();
  EXPECT_EQ(win->calls, (std::vector<std::string>{"restore", "show", "focus"}));
  win->calls.clear();
  a->onSecondInstance();  // not minimised: no restore
  shell.drain();
  EXPECT_EQ(win->calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(Theme, SourceForMode) {
  // Modes 0, 1 and 2 map to system, light and dark. Any other value, such as 7 or -1, falls back
  // to system.
  EXPECT_EQ(app::themeSourceFor(0), "system");
  EXPECT_EQ(app::themeSourceFor(1), "light");
  EXPECT_EQ(app::themeSourceFor(2), "dark");
  EXPECT_EQ(app::themeSourceFor(7), "system");
  EXPECT_EQ(app::themeSourceFor(-1), "system");
}

}  // namespace
