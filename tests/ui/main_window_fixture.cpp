// The offscreen main window of the view tests.
#include "main_window_fixture.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

namespace ui_testing {

// drain() runs the shell work queued by onReady() before the theme is applied; themeMode 2 picks
// dark and 1 light. setup is reset for demo and non-demo windows alike.
MainWindow::MainWindow(bool demo, bool dark) {
  app_ = app::newApp(shell_, demo);
  app_->onReady();
  shell_.drain();
  app_->themeMode = dark ? 2 : 1;
  app_->applyTheme();
  app_->setup.reset();
  window_ = std::make_unique<QWidget>();
  // A fixed 1000 × 640 window with zero margins gives the RootView the whole area, so widget
  // coordinates in the tests do not depend on the platform's defaults.
  window_->resize(1000, 640);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  root_ = new ui::RootView(*app_, window_.get());
  layout->addWidget(root_);
  window_->show();
  // Activating the window lets setFocus() and key clicks reach widgets; the first render waits
  // until the window is exposed.
  QApplication::setActiveWindow(window_.get());
  (void)QTest::qWaitForWindowExposed(window_.get());
  render();
}

MainWindow::~MainWindow() {
  // The window and its views go first, then the shell shuts down while the App still exists; app_
  // and shell_ are then destroyed in reverse declaration order.
  window_.reset();
  shell_.shutdown();
}

// Two passes: the first pushes App state into the widgets, which posts layout requests; once those
// and any other queued events have run, the second pass sees the settled sizes.
void MainWindow::render() {
  shell_.drain();
  root_->render();
  // Layout requests are posted events; the splits and labels settle once they ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  root_->render();
}

QColor MainWindow::pixel(QWidget* w, QPoint at) {
  const QImage image = w->grab().toImage();
  // grab() returns an image in device pixels, so the logical point is scaled by the device pixel
  // ratio before it is read.
  return image.pixelColor(at * image.devicePixelRatio());
}

void MainWindow::click(QWidget* w, QPoint at, Qt::KeyboardModifiers modifiers) {
  // (-1, -1) is the default meaning the widget's centre.
  if (at == QPoint(-1, -1)) at = w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, modifiers, at);
  render();
}

void MainWindow::key(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  // The key goes where a real keyboard would send it: the focus widget, or the window when nothing
  // has focus.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
  QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
  (void)text;
  render();
}

app::Message message(const std::string& id, std::uint32_t uid, const std::string& subject, const std::string& account,
                     const std::string& folder) {
  app::Message m;
  m.ID = id;
  m.UID = uid;
  m.AccountID = account;
  m.Folder = folder;
  m.Subject = subject;
  m.FromName = "Sender " + id;
  m.FromEmail = id + "@example.com";
  m.Preview = "preview of " + subject;
  // Each UID moves the date 60 s further before a fixed instant, so a higher UID is older;
  // numbered() hands out UIDs 1..n, so m0 is the newest.
  m.Date = base::Time::fromUnix(1'700'000'000 - static_cast<std::int64_t>(uid) * 60, 0);
  return m;
}

std::vector<app::Message> numbered(int n) {
  std::vector<app::Message> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(message("m" + std::to_string(i), static_cast<std::uint32_t>(i + 1), "Subject " + std::to_string(i)));
  }
  return out;
}

}  // namespace ui_testing
