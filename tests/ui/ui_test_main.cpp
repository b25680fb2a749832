// Runs the view tests inside one QApplication on the offscreen platform, with the icons loaded.
#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

#include "ui/icons.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString error;
  if (!ui::loadIconResources(&error)) {
    std::fprintf(stderr, "icons: %s\n", qPrintable(error));
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
