// Checking for updates and installing them on the deterministic shell: the status line through every
// state, one check at a time, progress texts, a failure that offers the install again, and the
// relaunch that waits for the open compose to be saved as a draft.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"
#include "update/updater.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShell;

app::UpdateInfo info(const std::string& version) {
  app::UpdateInfo u;
  // The version is set on the update info and on its manifest alike, so code reading either one
  // sees "1.2.0".
  u.version = version;
  u.manifest.version = version;
  return u;
}

class AppUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = app::newApp(shell_, false);
    app_->win = shell_.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  }
  void settle() {
    // Four rounds cover a worker whose posted step starts another worker, which posts again. The
    // last drain runs any step posted by the final round of workers.
    for (int i = 0; i < 4; ++i) {
      shell_.drain();
      shell_.runWorkers();
    }
    shell_.drain();
  }
  // Checks, finds 1.2.0, installs with the given progress steps and result.
  void installFound(std::vector<std::pair<std::uint64_t, std::uint64_t>> steps, base::Error result) {
    // ASSERT inside this void helper returns only from the helper. Callers continue even if no
    // update was found.
    shell_.updateAnswer = std::optional<app::UpdateInfo>(info("1.2.0"));
    app_->checkUpdates();
    settle();
    ASSERT_TRUE(app_->pendingUpdate);
    shell_.installSteps = std::move(steps);
    shell_.installResult = std::move(result);
    app_->installUpdate();
  }

  FakeShell shell_;
  std::unique_ptr<app::App> app_;
};

TEST_F(AppUpdatesTest, TheCheckEndsInTheTextOfItsOutcome) {
  struct Case {
    const char* name;
    base::Result<std::optional<app::UpdateInfo>> answer;
    std::string status;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"no source", base::fail(update::ErrNoUpdateSource()), "当前版本 1.0.0，此构建未配置更新源", false},
      {"no source, wrapped", base::fail(base::errorf("shell: {}", update::ErrNoUpdateSource())),
       "当前版本 1.0.0，此构建未配置更新源", false},
      {"newer build", std::optional<app::UpdateInfo>(info("1.2.0")), "发现新版本 1.2.0", true},
      {"up to date", std::optional<app::UpdateInfo>(), "已是最新版本", false},
      {"unreachable", base::fail(base::Error("net: connection refused")), "检查失败：连接失败：net: connection refused",
       false},
      {"bad signature",
       base::fail(base::errorf("shell: {}", base::Error("update: the manifest's signature does not match",
                                                        update::ErrNotVerified()))),
       "检查失败：更新信息的签名无效", false},
  };
  // The same app runs every case in turn. Each checkUpdates must reset the previous result and
  // report "checking" again.
  for (const Case& c : cases) {
    shell_.updateAnswer = c.answer;
    app_->checkUpdates();
    EXPECT_TRUE(app_->updateChecking) << c.name;
    EXPECT_EQ(app_->updateStatus, "正在检查…") << c.name;
    EXPECT_FALSE(app_->pendingUpdate) << c.name << ": a new check forgets the last one's find";
    settle();
    EXPECT_FALSE(app_->updateChecking) << c.name;
    // Matched by prefix, because failure texts may carry more after the shown part.
    EXPECT_TRUE(app_->updateStatus.starts_with(c.status)) << c.name << ": " << app_->updateStatus;
    EXPECT_EQ(static_cast<bool>(app_->pendingUpdate), c.pending) << c.name;
  }
}

TEST_F(AppUpdatesTest, TwoQuickClicksStartOneCheckAndNoneRunsDuringAnInstall) {
  app_->checkUpdates();
  // The second click comes while the first check is still running, so the shell counts one check.
  app_->checkUpdates();
  settle();
  EXPECT_EQ(shell_.updateChecks, 1);

  installFound({}, base::Error("update: download: reset"));
  // During the install, both a new check and a second install request are ignored, so the counts
  // stay at 2 and 1.
  app_->checkUpdates();
  app_->installUpdate();
  settle();
  EXPECT_EQ(shell_.updateChecks, 2) << "the check that found the update, and none during the install";
  EXPECT_EQ(shell_.installs, 1);
}

TEST_F(AppUpdatesTest, ProgressShowsWholePercentsOnlyWhenATotalIsKnown) {
  // The {0, 0} step has no total, so it posts nothing. Percents are whole and round down: 50/100
  // shows 50%, 999/1000 shows 99% and 1000/1000 shows 100%.
  installFound({{0, 0}, {50, 100}, {999, 1000}, {1000, 1000}}, {});
  EXPECT_EQ(app_->updateStatus, "正在下载 1.2.0…");
  EXPECT_TRUE(app_->installingUpdate);
  // This runs the install worker, whose progress calls only post steps. runNextStep then applies
  // them one by one so each status can be seen.
  ASSERT_TRUE(shell_.runNextWorker());
  // One posted step per progress call with a total, then the result; each shows in turn.
  std::vector<std::string> seen;
  while (shell_.runNextStep()) seen.push_back(app_->updateStatus);
  EXPECT_EQ(seen, (std::vector<std::string>{"正在下载 1.2.0… 50%", "正在下载 1.2.0… 99%", "正在下载 1.2.0… 100%",
                                            "已安装 1.2.0，正在重启…"}));
}

TEST_F(AppUpdatesTest, AFailedInstallOffersItAgain) {
  // The failure wraps ErrNotVerified inside a download error. The status must therefore say the
  // file did not match and was deleted.
  installFound({{10, 100}}, base::errorf("update: download: {}", base::Error("update: the download does not match its SHA-256",
                                                                              update::ErrNotVerified())));
  settle();
  EXPECT_FALSE(app_->installingUpdate);
  EXPECT_EQ(app_->updateStatus, "更新失败：下载的文件与发布的不符，已删除");
  ASSERT_TRUE(app_->pendingUpdate) << "\"下载并安装\" shows again";
  EXPECT_EQ(shell_.relaunches, 0);
  // Clearing the install result lets the repeated install succeed, with the offered update reused
  // without a new check.
  shell_.installResult = {};
  app_->installUpdate();
  settle();
  EXPECT_EQ(shell_.installs, 2);
  EXPECT_EQ(app_->updateStatus, "已安装 1.2.0，正在重启…");
}

TEST_F(AppUpdatesTest, SuccessRelaunchesAfterAMomentWithTheComposeSavedFirst) {
  // A store, cache directory and active account give the open compose somewhere to be saved as a
  // draft.
  storetest::ScratchDir dir;
  auto opened = store::Store::Open(base::Context::background(), dir.sub("cache"));
  ASSERT_TRUE(opened.has_value());
  app_->store = std::move(*opened);
  app_->cacheDir = dir.sub("cache");
  app::Account a;
  a.ID = "acct";
  a.Email = "me@home.example";
  app_->accounts = {a};
  app_->activeAccount = "acct";
  app_->openCompose();
  app_->compose->to = "bob@x.example";
  app_->compose->subject = "半句话";

  installFound({}, {});
  settle();
  EXPECT_EQ(app_->updateStatus, "已安装 1.2.0，正在重启…");
  EXPECT_TRUE(app_->installingUpdate);
  // Nothing relaunches before 600 ms. At 600 ms the draft save is started as a worker, and the
  // relaunch waits for its result, which arrives only after settle runs it.
  shell_.advance(599ms);
  settle();
  EXPECT_EQ(shell_.relaunches, 0);
  shell_.advance(1ms);
  shell_.drain();
  EXPECT_EQ(shell_.relaunches, 0) << "not before the draft is written";
  settle();
  EXPECT_EQ(shell_.relaunches, 1);
  auto drafts = app_->store->Drafts(base::Context::background(), "acct");
  ASSERT_TRUE(drafts.has_value());
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].Subject, "半句话");
}

TEST_F(AppUpdatesTest, AFailedRelaunchEndsTheInstallingStateWithItsReason) {
  // The relaunch error must end the installing state. The status must then start with "更新失败：",
  // checked with rfind at position 0.
  shell_.relaunchResult = base::Error("shell: relaunch /x/ostra-mail: the program could not be started");
  installFound({}, {});
  settle();
  shell_.advance(600ms);
  settle();
  EXPECT_EQ(shell_.relaunches, 1);
  EXPECT_FALSE(app_->installingUpdate);
  EXPECT_EQ(app_->updateStatus.rfind("更新失败：", 0), 0u) << app_->updateStatus;
}

}  // namespace
