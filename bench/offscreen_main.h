// The start of the benchmarks that draw the window offscreen: the platform, the icons, the 14 px font the
// layout numbers assume, then Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <cstdio>

#include "ui/icons.h"

namespace benchui {

inline int runOffscreen(int argc, char** argv, const char* name) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  QString error;
  if (!ui::loadIconResources(&error)) {
    std::fprintf(stderr, "%s: icons: %s\n", name, qPrintable(error));
    return 1;
  }
  QFont font = QApplication::font();
  font.setPixelSize(14);
  QApplication::setFont(font);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchui
