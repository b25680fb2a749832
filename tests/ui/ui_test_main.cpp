// Runs the view tests inside one QApplication on the offscreen platform, with the icons loaded and the
// per-user data (window state) in a directory of this run, not the user's.
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

#include "ui/icons.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dataHome;
  if (!dataHome.isValid()) {
    std::fprintf(stderr, "ui_tests: no temporary directory\n");
    return 1;
  }
  qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
  QApplication app(argc, argv);
  QString error;
  if (!ui::loadIconResources(&error)) {
    std::fprintf(stderr, "icons: %s\n", qPrintable(error));
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
