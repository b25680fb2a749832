// Program entry: single-instance lock, state record, icons, the ready handler and the main loop.
// `--screenshot FILE` renders the main window to a PNG once start-up has settled, then exits.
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
#include "ui/single_instance.h"
#include "ui/window_views.h"

namespace {

// The longest a screenshot waits for start-up to settle (a server that never answers).
constexpr int kScreenshotSettleLimitMs = 30'000;
constexpr int kScreenshotPollMs = 20;

// Writes the main window to file once start-up has settled (the cache opened, the cached list shown, the
// first sync ended) or the wait ran out, so a headless run shows what a user sees; then ends the loop.
void screenshotWhenSettled(QApplication& qapp, ui::QtShell& shell, app::App& state, const QString& file) {
  auto* poll = new QTimer(&qapp);
  auto* waited = new QElapsedTimer();
  waited->start();
  QObject::connect(poll, &QTimer::timeout, &qapp, [&qapp, &shell, &state, file, poll, waited] {
    if (!state.startupSettled() && waited->elapsed() < kScreenshotSettleLimitMs) return;
    poll->stop();
    poll->deleteLater();
    delete waited;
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
  });
  poll->start(kScreenshotPollMs);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostra Mail"));
  QApplication::setApplicationVersion(QStringLiteral(OSTRA_VERSION));

  QString screenshot;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) screenshot = args[++i];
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
    if (!screenshot.isEmpty()) screenshotWhenSettled(qapp, shell, *state, screenshot);
  });

  const int code = QApplication::exec();
  if (code != 0 && screenshot.isEmpty()) std::fprintf(stderr, "ostra-mail: main loop ended with status %d\n", code);
  // The App and the shell outlive every worker. A worker that ignores its cancelled context past the
  // bound would touch them after destruction, so the process ends here without destroying anything.
  if (!shell.shutdown(std::chrono::seconds(2))) {
    std::fflush(nullptr);
    std::quick_exit(code);
  }
  return code;
}
