// QtShell and the frameless window it creates.
#include "ui/qt_shell.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "keychain/credential_store.h"
#include "ui/single_instance.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Width in pixels of the band along each window edge where a press starts a resize.
constexpr int kResizeBorder = 6;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Adapts a FramelessWindow to the application's window interface.
class QtWindow final : public app::Window {
 public:
  // Holds a QPointer, so every call made after the window was deleted does nothing.
  explicit QtWindow(FramelessWindow* w) : w_(w) {}
  void show() override {
    if (w_) w_->show();
  }
  void focus() override {
    if (!w_) return;
    w_->raise();
    w_->activateWindow();
  }
  void restore() override {
    // Back to the state before minimising: a window that was maximised stays maximised.
    if (w_) w_->setWindowState(w_->windowState() & ~Qt::WindowMinimized);
  }
  void minimize() override {
    if (w_) w_->showMinimized();
  }
  void toggleMaximize() override {
    if (!w_) return;
    if (w_->isMaximized()) {
      w_->showNormal();
    } else {
      w_->showMaximized();
    }
  }
  void close() override {
    if (w_) w_->close();
  }
  void center() override {
    // A remembered position wins over centring.
    if (!w_ || w_->restoredGeometry()) return;
    // Falls back to the primary screen; with no screen at all the window is not moved.
    const QScreen* screen = w_->screen() ? w_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The frame geometry is centred in the screen's available area, so the window is centred title
    // bar included.
    QRect frame = w_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w_->move(frame.topLeft());
  }
  void invalidate() override {
    // Renders are coalesced: many invalidations before the event loop runs give one render.
    if (w_) w_->scheduleRender();
  }
  [[nodiscard]] bool isMaximized() const override { return w_ && w_->isMaximized(); }
  [[nodiscard]] bool isMinimized() const override { return w_ && w_->isMinimized(); }

 private:
  QPointer<FramelessWindow> w_;
};

}  // namespace

// Sets the title, size limits and initial size. A geometry saved under "<stateKey>/geometry" in
// the INI file then overrides the size. The application-wide event filter lets presses near an
// edge on any child start a resize.
FramelessWindow::FramelessWindow(const app::WindowOptions& options, const QString& stateFile, QWidget* owner)
    : QWidget(owner, Qt::Window), options_(options), stateFile_(stateFile) {
  setWindowTitle(qs(options.title));
  if (options.hiddenTitleBar) setWindowFlag(Qt::FramelessWindowHint);
  setMinimumSize(options.minWidth, options.minHeight);
  resize(options.width, options.height);
  setAutoFillBackground(true);
  applyBackground(false);
  if (!options.stateKey.empty() && !stateFile_.isEmpty()) {
    const QSettings state(stateFile_, QSettings::IniFormat);
    const QByteArray geometry = state.value(qs(options.stateKey) + QStringLiteral("/geometry")).toByteArray();
    // restoredGeometry_ is true only when Qt accepted the saved bytes.
    if (!geometry.isEmpty()) restoredGeometry_ = restoreGeometry(geometry);
  }
  setMouseTracking(true);
  qApp->installEventFilter(this);
}

void FramelessWindow::scheduleRender() {
  // Skipping while a render is scheduled is what merges repeated requests into one queued call.
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] { renderNow(); });
}

void FramelessWindow::renderNow() {
  // Cleared before rendering, so an invalidation made during the render schedules another pass
  // instead of being lost.
  scheduled_ = false;
  if (render_) render_();
  ++renders_;
  // Callbacks are taken out before they run, so any a callback adds wait for the next render.
  // clear() then gives the moved-from vector a known empty state.
  auto pending = std::move(afterRender_);
  afterRender_.clear();
  for (auto& fn : pending) fn();
}

void FramelessWindow::applyBackground(bool dark) {
  const std::string& colour = dark ? options_.darkBackground : options_.lightBackground;
  // An empty colour leaves the palette as it is.
  if (colour.empty()) return;
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(qs(colour)));
  setPalette(p);
}

void FramelessWindow::changeEvent(QEvent* event) {
  // Maximising, minimising or restoring re-renders, so views that show the window state follow it.
  if (event->type() == QEvent::WindowStateChange) scheduleRender();
  QWidget::changeEvent(event);
}

void FramelessWindow::saveGeometryState() {
  if (options_.stateKey.empty() || stateFile_.isEmpty()) return;
  // If the directory cannot be made, the geometry is not saved.
  if (!makePrivateDir(QFileInfo(stateFile_).absolutePath())) return;
  QSettings state(stateFile_, QSettings::IniFormat);
  state.setValue(qs(options_.stateKey) + QStringLiteral("/geometry"), saveGeometry());
}

void FramelessWindow::closeEvent(QCloseEvent* event) {
  saveGeometryState();
  QWidget::closeEvent(event);
  // Once only: a window closed by the program after the user's close request is not reported twice.
  if (event->isAccepted() && onClosed_) std::exchange(onClosed_, nullptr)();
}

Qt::Edges FramelessWindow::edgesAt(const QPoint& globalPos) const {
  // A maximised or full-screen window has no resize edges, so presses pass through and the cursor
  // is left alone.
  if (isMaximized() || isFullScreen()) return {};
  const QPoint p = mapFromGlobal(globalPos);
  Qt::Edges edges;
  // Corners set two edges. For example, at width 800, x from 794 to 799 is the right edge.
  if (p.x() < kResizeBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kResizeBorder) edges |= Qt::RightEdge;
  if (p.y() < kResizeBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kResizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

bool FramelessWindow::eventFilter(QObject* watched, QEvent* event) {
  // Without a system frame the window resizes from its own edges, whichever child is under the mouse.
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only events for widgets inside this window are handled, and only once the native window
  // exists, since startSystemResize needs it.
  if (!widget || widget->window() != this || !windowHandle()) return false;
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::Edges edges = edgesAt(mouse->globalPosition().toPoint());
    if (mouse->button() == Qt::LeftButton && edges) {
      windowHandle()->startSystemResize(edges);
      // The press is consumed so the child under the mouse does not also act on it.
      return true;
    }
  } else if (event->type() == QEvent::MouseMove) {
    const Qt::Edges edges = edgesAt(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    // Corners first, so a corner gets a diagonal cursor rather than a horizontal or vertical one.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeFDiagCursor);
    } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeBDiagCursor);
    } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
      setCursor(Qt::SizeHorCursor);
    } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
      setCursor(Qt::SizeVerCursor);
    } else {
      unsetCursor();
    }
  }
  // Moves and all other events are never consumed.
  return false;
}

namespace {
// Qt 6.4 has no colour scheme: a dark system shows in the application palette's window colour.
bool systemPaletteIsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }
}  // namespace

// systemDark_ starts from the palette. On Qt 6.5 and later, the style hints' colour scheme signal
// also redraws.
QtShell::QtShell() : systemDark_(systemPaletteIsDark()) {
  qApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { themeChanged(); });
#endif
}

// Waits up to two seconds for the workers to stop; the result is ignored.
QtShell::~QtShell() { (void)shutdown(std::chrono::milliseconds(2000)); }

bool QtShell::shutdown(std::chrono::milliseconds bound) { return workers_.shutdown(bound); }

void QtShell::setViews(ViewFactory factory, RenderOf renderOf) {
  factory_ = std::move(factory);
  renderOf_ = std::move(renderOf);
}

void QtShell::post(app::Step step) {
  // A queued call to this object runs the step on the main loop, even when it was posted from a
  // worker thread.
  QMetaObject::invokeMethod(this, [step = std::move(step)] { step(); }, Qt::QueuedConnection);
}

app::Timer QtShell::postAfter(std::chrono::milliseconds delay, app::Step step) {
  // The timer handle is returned at once, but the Qt timer starts only when the posted step runs
  // on the main thread, so the delay counts from then.
  auto [timer, fire] = app::Timer::arm(std::move(step));
  // Qt timers belong to the main thread: a worker's request starts its timer there.
  post([this, delay, fire = std::move(fire)] { QTimer::singleShot(delay, this, fire); });
  return timer;
}

void QtShell::spawn(app::Task task) { workers_.spawn(std::move(task)); }

base::Time QtShell::now() const { return base::Time::now(); }

std::shared_ptr<app::Window> QtShell::createWindow(app::WindowRole role, const app::WindowOptions& options) {
  const QString stateFile = qs(userDataDir()) + QStringLiteral("/window-state.ini");
  const bool compose = role == app::WindowRole::Compose;
  // Compose windows are owned by the main window so that window-modality blocks it. Other windows
  // are top-level.
  auto* window = new FramelessWindow(options, stateFile, compose ? mainWindow_.data() : nullptr);
  if (compose) {
    // The main window takes no input while a message is being written; a closed compose window is gone
    // for good (the next compose gets a new one).
    window->setWindowModality(Qt::WindowModal);
    window->setAttribute(Qt::WA_DeleteOnClose);
  } else if (!mainWindow_) {
    mainWindow_ = window;
  }
  window->applyBackground(currentThemeIsDark(*this));
  // Entries are checked for null before use, so a compose window deleted on close drops out of
  // windows() and dialogOwner().
  windows_.emplace_back(window);
  if (factory_) {
    // The view fills the window with no margins, and its render function becomes the window's
    // render.
    QWidget* content = factory_(role, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (renderOf_) window->setRender(renderOf_(content));
  }
  auto handle = std::make_shared<QtWindow>(window);
  // Only a handle the application still holds is reported: one it dropped before closing the window
  // needs no word.
  window->setOnClosed([this, weak = std::weak_ptr<app::Window>(handle)] {
    if (const std::shared_ptr<app::Window> held = weak.lock(); held && closed_) closed_(held);
  });
  return handle;
}

// Only windows still alive are returned.
std::vector<FramelessWindow*> QtShell::windows() const {
  std::vector<FramelessWindow*> out;
  for (const auto& w : windows_) {
    if (w) out.push_back(w.data());
  }
  return out;
}

// Every open window takes the new background and re-renders.
void QtShell::themeChanged() {
  const bool dark = currentThemeIsDark(*this);
  for (FramelessWindow* w : windows()) {
    w->applyBackground(dark);
    w->scheduleRender();
  }
}

bool QtShell::eventFilter(QObject* watched, QEvent* event) {
  // The platform announces a new system theme to the application and to each top-level window; a view's
  // own palette change does neither.
  const bool fromSystem = watched == qApp || watched->isWindowType();
  // themeChanged runs only when the palette's darkness actually flips, so repeated palette or
  // theme events cause no redraw.
  if (fromSystem && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
    const bool dark = systemPaletteIsDark();
    if (dark != systemDark_) {
      systemDark_ = dark;
      themeChanged();
    }
  }
  return false;
}

// The most recently created visible window wins, so a dialog asked for while composing sits over
// the compose window.
QWidget* QtShell::dialogOwner() const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (*it && (*it)->isVisible()) return it->data();
  }
  return nullptr;
}

void QtShell::runFileDialog(QFileDialog* dialog, std::function<void(QStringList)> answer) {
  // The dialog deletes itself on close. It is modal to its owner's window, or to the whole
  // application when there is no owner.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  connect(dialog, &QDialog::finished, this, [this, dialog, answer = std::move(answer)](int result) {
    // A cancelled dialog answers with an empty list.
    const QStringList files = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    // Answered after the dialog's own signal has returned, as any other step of the main loop.
    post([answer, files] { answer(files); });
  });
  // Emitted before the dialog opens, so a listener receives it still unshown.
  Q_EMIT fileDialogOpened(dialog);
  dialog->open();
}

void QtShell::openFilesDialog(std::string title, std::function<void(std::vector<std::string>)> done) {
  // Widgets exist on the GUI thread only: a worker's request is carried there first.
  post([this, title = std::move(title), done = std::move(done)] {
    // dialogOwner is read here, on the GUI thread, when the step runs.
    auto* dialog = new QFileDialog(dialogOwner(), qs(title));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    runFileDialog(dialog, [done](const QStringList& files) {
      std::vector<std::string> out;
      for (const QString& f : files) out.push_back(f.toStdString());
      done(std::move(out));
    });
  });
}

void QtShell::saveFileDialog(std::string title, std::string suggestedName, std::function<void(std::string)> done) {
  post([this, title = std::move(title), suggestedName = std::move(suggestedName), done = std::move(done)] {
    auto* dialog = new QFileDialog(dialogOwner(), qs(title));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(qs(suggestedName));
    // A cancelled save answers with an empty string.
    runFileDialog(dialog, [done](const QStringList& files) { done(files.isEmpty() ? std::string() : files.front().toStdString()); });
  });
}

void QtShell::notify(const std::string& title, const std::string& body) {
  // Without a system tray, nothing is shown. The tray icon is made once on first use, owned by
  // qApp, and shown so that its messages can appear.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  static QSystemTrayIcon* tray = [] {
    auto* icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/logo.png")), qApp);
    icon->show();
    return icon;
  }();
  tray->showMessage(qs(title), qs(body));
}

void QtShell::setClipboard(const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); }

base::Error QtShell::openURL(const std::string& url) {
  // The error names the URL that could not be opened.
  if (!QDesktopServices::openUrl(QUrl(qs(url)))) return base::errorf("shell: open {}", url);
  return {};
}

base::Error QtShell::openPath(const std::string& path) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)))) return base::errorf("shell: open file {}", path);
  return {};
}

base::Error QtShell::showInFolder(const std::string& path) {
#ifdef Q_OS_WIN
  // Explorer's "/select," option opens the folder with the file selected; the path needs native
  // separators. Other systems open the containing folder instead.
  const QStringList args{QStringLiteral("/select,"), QDir::toNativeSeparators(qs(path))};
  if (!QProcess::startDetached(QStringLiteral("explorer.exe"), args)) return base::errorf("shell: show {}", path);
  return {};
#else
  // absolutePath of a file is the directory that holds it.
  return openPath(QFileInfo(qs(path)).absolutePath().toStdString());
#endif
}

std::string QtShell::userDataDir() const {
  return keychain::userDataDir();
}

std::string QtShell::version() const { return OSTRA_VERSION; }


void QtShell::setThemeSource(const std::string& source) {
  // An unchanged source causes no redraw.
  if (source == themeSource_) return;
  themeSource_ = source;
  themeChanged();
}

bool QtShell::systemIsDark() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  // A colour scheme that Qt reports wins. An unknown one falls back to the darkness tracked from
  // the palette.
  const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
  if (scheme != Qt::ColorScheme::Unknown) return scheme == Qt::ColorScheme::Dark;
#endif
  return systemDark_;
}

namespace {
// The store answers on its own thread; the main loop must neither wait for it nor spin a nested loop.
base::Error refuseOnMainLoop(const char* what) {
  // Off the main thread there is no error and the call goes ahead. On the main thread every
  // credential call is refused with an error.
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) return {};
  return base::errorf("shell: credential store {}: a blocking call on the main loop", what);
}
}  // namespace

base::Result<std::optional<std::string>> QtShell::secretGet(const base::Context& ctx, const std::string& key) {
  if (base::Error err = refuseOnMainLoop("read")) return base::fail(err);
  return keychain::read(ctx, key);
}

base::Error QtShell::secretSet(const base::Context& ctx, const std::string& key, const std::string& value) {
  if (base::Error err = refuseOnMainLoop("write")) return err;
  return keychain::write(ctx, key, value);
}

base::Error QtShell::secretDelete(const base::Context& ctx, const std::string& key) {
  if (base::Error err = refuseOnMainLoop("delete")) return err;
  return keychain::remove(ctx, key);
}

}  // namespace ui
