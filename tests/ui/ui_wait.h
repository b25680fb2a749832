// Waiting in view tests for something the main loop will do, bounded so a fault fails instead of hanging.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

namespace ui_testing {

// Runs the main loop until done() holds or the bound (20 seconds unless given) passes; returns done().
inline bool runLoopUntil(const std::function<bool()>& done, int boundMs = 20000) {
  const QDeadlineTimer deadline(boundMs);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);  // leaves the cores to the workers being waited for
  }
  return done();
}

}  // namespace ui_testing
