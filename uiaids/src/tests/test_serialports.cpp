#include "serialports.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(SerialPorts, DisplayNameIsThePortName) {
  EXPECT_EQ(comPortDisplayName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
  EXPECT_EQ(comPortDisplayName(QString()), QString());
}

TEST(SerialPorts, MissingLibraryGivesAnEmptyList) {
  setenv("UIAIDS_UDEV_LIBRARY", "/nonexistent/libudev-missing.so.1", 1);
  EXPECT_TRUE(qEnumerateSerialPorts().isEmpty());
  // A library without the udev symbols counts as missing too.
  setenv("UIAIDS_UDEV_LIBRARY", "libz.so.1", 1);
  EXPECT_TRUE(qEnumerateSerialPorts().isEmpty());
  unsetenv("UIAIDS_UDEV_LIBRARY");
}

TEST(SerialPorts, SystemLibraryListsDeviceNodes) {
  unsetenv("UIAIDS_UDEV_LIBRARY");
  // Which ports a machine has is not known here; every entry is a short device node.
  for (const QString& port : qEnumerateSerialPorts()) {
    EXPECT_TRUE(port.startsWith(QStringLiteral("/dev/"))) << port.toStdString();
    EXPECT_LT(port.toLocal8Bit().size(), 256);
  }
}

}  // namespace
