// Program entry: single-instance lock, state record, icons, the ready handler and the main loop.
// `--screenshot FILE` renders the main window to a PNG once start-up has settled, then exits;
// `--show-newest` puts the newest inbox message in the reading pane first and waits for its body.
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/html_patterns.h"
#include "ui/icons.h"
#include "ui/qt_shell.h"
#include "ui/reading_view.h"
#include "ui/single_instance.h"
#include "ui/window_views.h"

namespace {

// The longest a screenshot waits for start-up to settle (a server that never answers).
constexpr int kScreenshotSettleLimitMs = 30'000;
constexpr int kScreenshotPollMs = 20;

struct ScreenshotRequest {
  QString file;
  bool showNewest = false;
};

// Whether a load the reading pane started for the shown message is still under way, or its body is still
// being made ready for display.
bool readingBusy(const app::App& state, const QWidget& window) {
  const auto* pane = window.findChild<ui::ReadingView*>();
  return !state.loadingBody.empty() || !state.loadingAttachments.empty() || !state.loadingRemote.empty() ||
         !state.sanitizing.empty() || (pane != nullptr && pane->buildingBody());
}

void grabWhenRendered(QApplication& qapp, ui::QtShell& shell, app::App& state, const QString& file) {
  auto* window = shell.windows().front();
  window->afterNextRender([&qapp, window, file] {
    // Let the layouts settle from the render before grabbing.
    QTimer::singleShot(0, &qapp, [window, file] {
      const bool saved = window->grab().save(file, "PNG");
      if (!saved) std::fprintf(stderr, "ostra-mail: cannot write %s\n", qPrintable(file));
      QApplication::exit(saved ? 0 : 1);
    });
  });
  state.invalidate();
}

// Writes the main window to a file once start-up has settled (the cache opened, the cached list shown, the
// first sync ended) or the wait ran out, so a headless run shows what a user sees; then ends the loop. With
// showNewest, the cursor goes to the newest message of the inbox first, and the picture waits until the
// body (and attachments, and allowed images) that the pane asked for have come or failed.
void screenshotWhenSettled(QApplication& qapp, ui::QtShell& shell, app::App& state, const ScreenshotRequest& request) {
  auto* poll = new QTimer(&qapp);
  auto* waited = new QElapsedTimer();
  waited->start();
  auto* phase = new int(0);  // 0 start-up, 1 the pane's first draw of the message, 2 its loads
  QObject::connect(poll, &QTimer::timeout, &qapp, [&qapp, &shell, &state, request, poll, waited, phase] {
    const bool timedOut = waited->elapsed() >= kScreenshotSettleLimitMs;
    if (*phase == 0) {
      if (!state.startupSettled() && !timedOut) return;
      if (request.showNewest && !timedOut) {
        // The list is newest first: its first row is the newest message of the inbox shown at start.
        state.selectRow(0);
        state.list.scrollTo = 0;
        *phase = 1;
        shell.windows().front()->afterNextRender([phase] { *phase = 2; });
        state.invalidate();
        return;
      }
    } else if (!timedOut && (*phase == 1 || readingBusy(state, *shell.windows().front()))) {
      return;
    }
    poll->stop();
    poll->deleteLater();
    delete waited;
    delete phase;
    grabWhenRendered(qapp, shell, state, request.file);
  });
  poll->start(kScreenshotPollMs);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostra Mail"));
  QApplication::setApplicationVersion(QStringLiteral(OSTRA_VERSION));

  ScreenshotRequest screenshot;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
      screenshot.file = args[++i];
    } else if (args[i] == QLatin1String("--show-newest")) {
      screenshot.showNewest = true;
    }
  }

  ui::QtShell shell;
  ui::SingleInstance instance(QString::fromStdString(shell.userDataDir()));
  if (!instance.acquire()) return 0;
  shell.setLockHandoff([&instance] { instance.release(); }, [&instance] { (void)instance.acquire(); });

  (void)app::htmlPatterns();
  QString iconError;
  if (!ui::loadIconResources(&iconError)) {
    std::fprintf(stderr, "ostra-mail: %s\n", qPrintable(iconError));
    return 1;
  }

  QFont font = QApplication::font();
  font.setPixelSize(14);
  QApplication::setFont(font);

  std::unique_ptr<app::App> state = app::newApp(shell, app::demoRequested());
  ui::installViews(shell, *state);
  instance.onSecondInstance([&state] { state->onSecondInstance(); });

  QTimer::singleShot(0, &qapp, [&] {
    state->onReady();
    if (!screenshot.file.isEmpty()) screenshotWhenSettled(qapp, shell, *state, screenshot);
  });

  const int code = QApplication::exec();
  if (code != 0 && screenshot.file.isEmpty()) std::fprintf(stderr, "ostra-mail: main loop ended with status %d\n", code);
  // The App and the shell outlive every worker. A worker that ignores its cancelled context past the
  // bound would touch them after destruction, so the process ends here without destroying anything.
  if (!shell.shutdown(std::chrono::seconds(2))) {
    std::fflush(nullptr);
    std::quick_exit(code);
  }
  return code;
}
