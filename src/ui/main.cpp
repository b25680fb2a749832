// Program entry: single-instance lock, state record, icons, the ready handler and the main loop.
// `--screenshot FILE` renders the main window to a PNG once it is drawn, then exits.
#include <QApplication>
#include <QFont>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/html_patterns.h"
#include "ui/icons.h"
#include "ui/qt_shell.h"
#include "ui/root_view.h"
#include "ui/single_instance.h"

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
  shell.setViews(
      [&state](app::WindowRole, ui::FramelessWindow* window) -> QWidget* { return new ui::RootView(*state, window); },
      [](QWidget* view) -> std::function<void()> {
        auto* root = static_cast<ui::RootView*>(view);
        return [root] { root->render(); };
      });
  instance.onSecondInstance([&state] { state->onSecondInstance(); });

  QTimer::singleShot(0, &qapp, [&] {
    state->onReady();
    if (screenshot.isEmpty()) return;
    auto* window = shell.windows().front();
    window->afterNextRender([&, window] {
      // Let the layouts settle from the first render before grabbing.
      QTimer::singleShot(0, &qapp, [&, window] {
        const bool saved = window->grab().save(screenshot, "PNG");
        if (!saved) std::fprintf(stderr, "ostra-mail: cannot write %s\n", qPrintable(screenshot));
        QApplication::exit(saved ? 0 : 1);
      });
    });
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
