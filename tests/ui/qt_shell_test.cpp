// The Qt shell's main loop and workers: blocked workers leave room for new ones, a cancelled timer never
// fires, and the shell's end cancels and joins its workers. Its windows: the compose window is a modal
// child of the main window with its own view, its closing reaches the App, and file dialogs asked for from
// a worker open on the GUI thread over the window in use and answer on the main loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fstream>
#include <mutex>

#include "app/app.h"
#include "app/compose_state.h"
#include "base/completion.h"
#include "ui/compose_view.h"
#include "ui/qt_shell.h"
#include "ui/root_view.h"
#include "ui/window_views.h"
#include "ui_wait.h"

namespace {

using namespace std::chrono_literals;
using ui_testing::runLoopUntil;

TEST(QtShellWorkers, BlockedWorkersDoNotStarveANewOne) {
  ui::QtShell shell;
  auto release = std::make_shared<base::Completion>();
  std::atomic<int> started{0};
  // More long tasks than cores (a sync, the ticker, a search...): a body load must still start.
  for (int i = 0; i < 6; ++i) {
    shell.spawn([release, &started](const base::Context& ctx) {
      ++started;
      (void)release->wait(ctx);
    });
  }
  auto ran = std::make_shared<base::Completion>();
  shell.spawn([ran](const base::Context&) { ran->set(); });
  EXPECT_TRUE(ran->wait(base::Context().withTimeout(30s)));
  // The new task may finish before the last blocked one has begun; all six still start.
  EXPECT_TRUE(runLoopUntil([&] { return started.load() == 6; }));
  release->set();
}

TEST(QtShellWorkers, ACancelledTimerNeverFires) {
  ui::QtShell shell;
  bool cancelledRan = false, keptRan = false, laterRan = false;
  const app::Timer cancelled = shell.postAfter(10ms, [&] { cancelledRan = true; });
  cancelled.cancel();
  const app::Timer kept = shell.postAfter(10ms, [&] { keptRan = true; });
  // Asked for from a worker, cancelled on the main loop well before it is due.
  app::Timer fromWorker;
  std::atomic<bool> asked{false};
  shell.spawn([&](const base::Context&) {
    fromWorker = shell.postAfter(200ms, [&] { laterRan = true; });
    asked = true;
  });
  ASSERT_TRUE(runLoopUntil([&] { return asked.load(); }));
  fromWorker.cancel();
  const app::Timer marker = shell.postAfter(400ms, [] {});
  ASSERT_TRUE(runLoopUntil([&] { return !marker.pending(); }));
  EXPECT_TRUE(keptRan);
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(laterRan);
}

TEST(QtShellWorkers, TheEndCancelsAndJoinsEveryWorker) {
  auto shell = std::make_unique<ui::QtShell>();
  std::atomic<int> started{0};
  std::mutex mutex;
  std::vector<base::Error> ends;
  for (int i = 0; i < 3; ++i) {
    shell->spawn([&](const base::Context& ctx) {
      ++started;
      auto never = std::make_shared<base::Completion>();
      (void)never->wait(ctx);
      std::lock_guard lock(mutex);
      ends.push_back(ctx.err());
    });
  }
  ASSERT_TRUE(runLoopUntil([&] { return started.load() == 3; }));
  shell.reset();
  // Destroyed only after every worker returned, each because its context was cancelled.
  ASSERT_EQ(ends.size(), 3u);
  for (const base::Error& err : ends) EXPECT_TRUE(base::is(err, base::ErrCanceled())) << err.message();
}

// The window a handle stands for: the newest window of the shell.
ui::FramelessWindow* newest(const ui::QtShell& shell) { return shell.windows().back(); }

TEST(QtShellWindows, TheComposeWindowIsAModalChildOfTheMainWindow) {
  ui::QtShell shell;
  std::vector<app::WindowRole> built;
  shell.setViews(
      [&](app::WindowRole role, ui::FramelessWindow* window) -> QWidget* {
        built.push_back(role);
        return new QWidget(window);
      },
      {});
  const auto main = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  ui::FramelessWindow* mainWindow = newest(shell);
  const auto compose = shell.createWindow(app::WindowRole::Compose, app::composeWindowOptions());
  ui::FramelessWindow* composeWindow = newest(shell);
  EXPECT_EQ(built, (std::vector<app::WindowRole>{app::WindowRole::Main, app::WindowRole::Compose}));
  EXPECT_EQ(mainWindow->parentWidget(), nullptr);
  EXPECT_EQ(composeWindow->parentWidget(), mainWindow);
  EXPECT_TRUE(composeWindow->isWindow());
  EXPECT_EQ(composeWindow->windowModality(), Qt::WindowModal);
  EXPECT_EQ(mainWindow->windowModality(), Qt::NonModal);
  EXPECT_EQ(composeWindow->windowTitle(), QStringLiteral("写邮件 · Ostra Mail"));
  EXPECT_EQ(composeWindow->minimumSize(), QSize(560, 460));
  EXPECT_TRUE(composeWindow->windowFlags().testFlag(Qt::FramelessWindowHint));
  compose->close();
  main->close();
}

TEST(QtShellWindows, EachRoleDrawsItsViewAndAClosedComposeWindowKeepsItsDraft) {
  ui::QtShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  ui::installViews(shell, *app);
  app->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  EXPECT_NE(newest(shell)->findChild<ui::RootView*>(), nullptr);
  EXPECT_EQ(newest(shell)->findChild<ui::ComposeView*>(), nullptr);

  app->compose = std::make_shared<app::ComposeState>();
  app->compose->to = "wang@example.cn";
  app->showComposeWindow();
  ASSERT_NE(app->composeWin, nullptr);
  QPointer<ui::FramelessWindow> composeWindow = newest(shell);
  auto* view = composeWindow->findChild<ui::ComposeView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(composeWindow->findChild<ui::RootView*>(), nullptr);
  // invalidateCompose redraws the compose window, once per turn.
  const int renders = composeWindow->renders();
  app->invalidateCompose();
  app->invalidateCompose();
  ASSERT_TRUE(runLoopUntil([&] { return composeWindow->renders() > renders; }));
  (void)runLoopUntil([] { return false; }, 50);
  EXPECT_EQ(composeWindow->renders(), renders + 1);

  // The system's close request (the window manager, Alt+F4) ends the compose as closeCompose would.
  composeWindow->close();
  EXPECT_EQ(app->compose, nullptr);
  EXPECT_EQ(app->composeWin, nullptr);
  // The window goes with it; the next compose gets a new one.
  EXPECT_TRUE(runLoopUntil([&] { return composeWindow.isNull(); }));
  (void)shell.shutdown(std::chrono::seconds(2));
}

TEST(QtShellWindows, OnlyAHandleTheAppStillHoldsIsReportedClosed) {
  ui::QtShell shell;
  shell.setViews([](app::WindowRole, ui::FramelessWindow* window) -> QWidget* { return new QWidget(window); }, {});
  std::vector<std::shared_ptr<app::Window>> reported;
  shell.setClosedHandler([&](const std::shared_ptr<app::Window>& w) { reported.push_back(w); });
  auto kept = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  auto dropped = shell.createWindow(app::WindowRole::Compose, app::composeWindowOptions());
  QPointer<ui::FramelessWindow> droppedWindow = newest(shell);
  kept->show();
  dropped.reset();
  droppedWindow->close();
  EXPECT_TRUE(reported.empty());
  kept->close();
  kept->close();  // closing again reports nothing more
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.front(), kept);
}

// Answers the next file dialog from the main loop as a user would, recording where and on which thread
// it opened.
struct DialogAnswer {
  QStringList files;  // the first is selected and accepted; empty: the dialog is cancelled
  QWidget* owner = nullptr;
  bool onGuiThread = false;
  bool modal = false;
  int opened = 0;
};

void answerDialogs(ui::QtShell& shell, DialogAnswer& answer) {
  QObject::connect(&shell, &ui::QtShell::fileDialogOpened, &shell, [&answer](QFileDialog* dialog) {
    ++answer.opened;
    answer.owner = dialog->parentWidget();
    answer.onGuiThread = QThread::currentThread() == qApp->thread();
    answer.modal = dialog->windowModality() != Qt::NonModal;
    QTimer::singleShot(0, dialog, [dialog, files = answer.files] {
      if (files.isEmpty()) {
        dialog->reject();
        return;
      }
      // Typed into the name field, as a user would.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return;
      name->setText(files.front());
      static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    });
  });
}

TEST(QtShellDialogs, AskedFromAWorkerTheDialogOpensOnTheGuiThreadOverTheWindowInUse) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("报告.txt"));
  std::ofstream(file.toStdString()) << "x";

  ui::QtShell shell;
  shell.setViews([](app::WindowRole, ui::FramelessWindow* window) -> QWidget* { return new QWidget(window); }, {});
  auto main = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  main->show();
  auto compose = shell.createWindow(app::WindowRole::Compose, app::composeWindowOptions());
  compose->show();
  ui::FramelessWindow* composeWindow = newest(shell);

  struct Case {
    const char* name;
    QStringList answer;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"chosen", {file}, {file.toStdString()}},
      {"cancelled", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogAnswer answer{c.answer};
    answerDialogs(shell, answer);
    std::optional<std::vector<std::string>> got;
    bool doneOnGuiThread = false;
    shell.spawn([&](const base::Context&) {
      shell.openFilesDialog("添加附件", [&](std::vector<std::string> files) {
        doneOnGuiThread = QThread::currentThread() == qApp->thread();
        got = std::move(files);
      });
    });
    ASSERT_TRUE(runLoopUntil([&] { return got.has_value(); }));
    EXPECT_EQ(answer.opened, 1);
    EXPECT_TRUE(answer.onGuiThread);
    EXPECT_TRUE(doneOnGuiThread);
    EXPECT_TRUE(answer.modal);
    EXPECT_EQ(answer.owner, composeWindow);
    EXPECT_EQ(*got, c.expected);
    QObject::disconnect(&shell, &ui::QtShell::fileDialogOpened, &shell, nullptr);
  }

  // A save dialog asked for from a worker likewise; once the compose window is gone it belongs to the main window.
  compose->close();
  DialogAnswer answer{{dir.filePath(QStringLiteral("saved.bin"))}};
  answerDialogs(shell, answer);
  std::optional<std::string> saved;
  shell.spawn([&](const base::Context&) {
    shell.saveFileDialog("保存附件", "saved.bin", [&](std::string path) { saved = std::move(path); });
  });
  ASSERT_TRUE(runLoopUntil([&] { return saved.has_value(); }));
  EXPECT_TRUE(answer.onGuiThread);
  EXPECT_EQ(answer.owner, shell.windows().front());
  EXPECT_EQ(*saved, dir.filePath(QStringLiteral("saved.bin")).toStdString());
  (void)shell.shutdown(std::chrono::seconds(2));
}

}  // namespace
