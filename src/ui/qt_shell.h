// The Qt implementation of the shell: main loop, worker pool, frameless windows, dialogs, system
// handlers, per-user data directory, theme source and the credential store.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/shell.h"
#include "app/worker_pool.h"
#include "update/updater.h"

class QFileDialog;

namespace ui {

// A frameless top-level window hosting a root view; redraws are coalesced to one per loop turn.
class FramelessWindow final : public QWidget {
  Q_OBJECT
 public:
  // With an owner the window is its child window: on top of it, and modal to it when asked.
  FramelessWindow(const app::WindowOptions& options, const QString& stateFile, QWidget* owner = nullptr);
  // The root view's render, run once per turn after invalidate().
  void setRender(std::function<void()> render) { render_ = std::move(render); }
  void scheduleRender();
  [[nodiscard]] int renders() const { return renders_; }
  // Runs fn once after the next render has finished.
  void afterNextRender(std::function<void()> fn) { afterRender_.push_back(std::move(fn)); }
  [[nodiscard]] bool restoredGeometry() const { return restoredGeometry_; }
  void saveGeometryState();
  // Paints the background of the options' light or dark variant under the content.
  void applyBackground(bool dark);
  // Runs once the window has closed, by the system's close request or the program's.
  void setOnClosed(std::function<void()> closed) { onClosed_ = std::move(closed); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Every change of the window state (keyboard, snapping, the system's double-click, our buttons)
  // redraws, so the caption's maximise/restore button always shows the state the window is in.
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void renderNow();
  [[nodiscard]] Qt::Edges edgesAt(const QPoint& globalPos) const;

  app::WindowOptions options_;
  QString stateFile_;
  std::function<void()> render_;
  std::vector<std::function<void()>> afterRender_;
  std::function<void()> onClosed_;
  bool scheduled_ = false;
  bool restoredGeometry_ = false;
  int renders_ = 0;
};

class QtShell final : public QObject, public app::Shell {
  Q_OBJECT
 public:
  // Builds the content of a window for its role, inside the given window.
  using ViewFactory = std::function<QWidget*(app::WindowRole, FramelessWindow*)>;
  // The render function for a view built by the factory.
  using RenderOf = std::function<std::function<void()>(QWidget*)>;
  // Told on the main loop when a window closed, with the handle createWindow gave out for it (while the
  // application still holds that handle).
  using ClosedHandler = std::function<void(const std::shared_ptr<app::Window>&)>;

  // Workers: threads for tasks that block on I/O, far more than the cores.
  static constexpr std::size_t kMaxWorkers = 32;

  QtShell();
  // Shuts the workers down (see shutdown) if that has not happened yet.
  ~QtShell() override;
  void setViews(ViewFactory factory, RenderOf renderOf);
  void setClosedHandler(ClosedHandler closed) { closed_ = std::move(closed); }

  void post(app::Step step) override;
  app::Timer postAfter(std::chrono::milliseconds delay, app::Step step) override;
  void spawn(app::Task task) override;
  // At exit, before the App goes: cancels the workers' context, drops tasks not started and waits up to
  // `bound` for the running ones. False when one is still running; the caller must then end the process
  // without destroying what the worker may touch.
  [[nodiscard]] bool shutdown(std::chrono::milliseconds bound);
  [[nodiscard]] base::Time now() const override;

  [[nodiscard]] std::shared_ptr<app::Window> createWindow(app::WindowRole role,
                                                          const app::WindowOptions& options) override;

  // From any thread: the dialog opens on the main loop, window-modal over the window the user works in,
  // and answers there once closed (no nested loop meanwhile).
  void openFilesDialog(std::string title, std::function<void(std::vector<std::string>)> done) override;
  void saveFileDialog(std::string title, std::string suggestedName, std::function<void(std::string)> done) override;
  void notify(const std::string& title, const std::string& body) override;
  void setClipboard(const std::string& text) override;
  base::Error openURL(const std::string& url) override;
  base::Error openPath(const std::string& path) override;
  base::Error showInFolder(const std::string& path) override;
  [[nodiscard]] std::string userDataDir() const override;
  [[nodiscard]] std::string version() const override;
  [[nodiscard]] base::Result<std::optional<app::UpdateInfo>> checkForUpdate(const base::Context& ctx) override;
  base::Error installUpdate(const base::Context& ctx, const app::UpdateInfo& info,
                            const app::UpdateProgress& progress) override;
  base::Error relaunch() override;
  // How a relaunch hands the single-instance lock to the new process: released right before it starts,
  // taken back when it could not be started.
  void setLockHandoff(std::function<void()> release, std::function<void()> retake) {
    releaseLock_ = std::move(release);
    retakeLock_ = std::move(retake);
  }
  void setThemeSource(const std::string& source) override;
  [[nodiscard]] std::string themeSource() const override { return themeSource_; }
  [[nodiscard]] bool systemIsDark() const override;
  [[nodiscard]] base::Result<std::optional<std::string>> secretGet(const base::Context& ctx,
                                                                   const std::string& key) override;
  base::Error secretSet(const base::Context& ctx, const std::string& key, const std::string& value) override;
  base::Error secretDelete(const base::Context& ctx, const std::string& key) override;

  // Every window created so far that still exists.
  [[nodiscard]] std::vector<FramelessWindow*> windows() const;

 Q_SIGNALS:
  // A file dialog is about to open (on the main loop), not yet answered.
  void fileDialogOpened(QFileDialog* dialog);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The theme source or the system's brightness changed: new backgrounds, and every window redraws.
  void themeChanged();
  // The window a dialog belongs to: the newest one still shown (a modal compose is above the main window).
  [[nodiscard]] QWidget* dialogOwner() const;
  // Opens dialog over its owner; answer runs on the main loop with the accepted files (none when cancelled).
  void runFileDialog(QFileDialog* dialog, std::function<void(QStringList)> answer);

  // The updater, made on first use from the build's and the environment's settings (qt_updates.cpp).
  [[nodiscard]] const update::Updater& updater();

  ViewFactory factory_;
  ClosedHandler closed_;
  std::once_flag updaterOnce_;
  std::unique_ptr<update::Updater> updater_;
  std::mutex installedMutex_;
  std::string installedEntry_;  // the entry point of the build installed last; empty: none
  std::function<void()> releaseLock_;
  std::function<void()> retakeLock_;
  RenderOf renderOf_;
  std::string themeSource_ = "system";
  bool systemDark_ = false;
  std::vector<QPointer<FramelessWindow>> windows_;
  QPointer<FramelessWindow> mainWindow_;  // the first main window: owner of the compose window
  app::WorkerPool workers_{kMaxWorkers};
};

}  // namespace ui
