// Checking for a newer build, installing it and relaunching into it, with the status line of each step.
#include <chrono>
#include <fmt/format.h>

#include "app/app.h"
#include "app/compose_state.h"
#include "app/connection_error.h"
#include "update/updater.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckLimit = 20s;
constexpr auto kInstallLimit = 600s;
// A moment to read "已安装 …，正在重启…" before the window goes.
constexpr auto kRelaunchDelay = 600ms;

}  // namespace

// Returns at once while a check or an install is running. The old pendingUpdate is cleared first,
// so a failed or empty check leaves nothing to install. The result is applied inside update().
void App::checkUpdates() {
  if (updateChecking || installingUpdate) return;
  updateChecking = true;
  pendingUpdate.reset();
  updateStatus = "正在检查…";
  invalidate();
  shell_.spawn([this](const base::Context& worker) {
    auto found = shell_.checkForUpdate(worker.withTimeout(kCheckLimit));
    update([this, found = std::move(found)] {
      updateChecking = false;
      // The missing-source case is tested before any other error, so it reads as a version note
      // rather than a failure.
      if (!found && base::is(found.error(), update::ErrNoUpdateSource())) {
        updateStatus = "当前版本 " + shell_.version() + "，此构建未配置更新源";
      } else if (!found) {
        updateStatus = base::is(found.error(), update::ErrNotVerified()) ? "检查失败：更新信息的签名无效"
                                                                          : "检查失败：" + connectionError(found.error());
      } else if (found->has_value()) {
        pendingUpdate = std::make_shared<UpdateInfo>(**found);
        updateStatus = "发现新版本 " + pendingUpdate->version;
      } else {
        updateStatus = "已是最新版本";
      }
    });
  });
}

void App::installUpdate() {
  if (!pendingUpdate || installingUpdate) return;
  installingUpdate = true;
  // A shared copy is taken so that a later reset of pendingUpdate cannot free the info while the
  // worker still uses it.
  const std::shared_ptr<const UpdateInfo> info = pendingUpdate;
  updateStatus = "正在下载 " + info->version + "…";
  invalidate();
  shell_.spawn([this, info](const base::Context& worker) {
    const base::Error err = shell_.installUpdate(
        worker.withTimeout(kInstallLimit), *info, [this, version = info->version](std::uint64_t done, std::uint64_t total) {
          // A zero total means the size is unknown, and it would also divide by zero. Example:
          // done 3 MiB of 12 MiB gives 25%.
          if (total == 0) return;
          const std::uint64_t percent = done * 100 / total;
          update([this, version, percent] { updateStatus = fmt::format("正在下载 {}… {}%", version, percent); });
        });
    update([this, info, err] {
      if (err) {
        // installingUpdate is cleared only on failure. After a success it stays set, so no check
        // or install starts before the relaunch.
        installingUpdate = false;
        updateStatus = base::is(err, update::ErrNotVerified()) ? "更新失败：下载的文件与发布的不符，已删除"
                                                               : "更新失败：" + connectionError(err);
        return;
      }
      updateStatus = "已安装 " + info->version + "，正在重启…";
      relaunchTimer_ = shell_.postAfter(kRelaunchDelay, [this] {
        const auto relaunchNow = [this](const base::Error& saveErr) {
          base::Error e = saveErr;
          // The relaunch runs only after the draft was saved. A save error stops it and is shown
          // like a relaunch error.
          if (!e) e = shell_.relaunch();
          if (!e) return;
          installingUpdate = false;
          updateStatus = "更新失败：" + connectionError(e);
          invalidate();
        };
        // What is being typed goes into a draft before this process ends.
        if (compose) {
          saveDraft(*compose, relaunchNow);
        } else {
          relaunchNow({});
        }
      });
    });
  });
}

}  // namespace app
