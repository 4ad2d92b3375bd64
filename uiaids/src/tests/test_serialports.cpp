#include "serialports.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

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

TEST(SerialPorts, TtyDevicesWithParentAndShortNodeAreListed) {
  // The stand-in library lists ttyS0 and ttyUSB0 with parents, a console without one,
  // a device without node and one whose node path is 256 characters long.
  // Held open here, so the listing shares the library's state with the test.
  void* library = dlopen(FAKE_UDEV_LIBRARY, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  auto live = reinterpret_cast<int (*)()>(dlsym(library, "fakeudev_live_objects"));
  ASSERT_NE(live, nullptr);
  setenv("UIAIDS_UDEV_LIBRARY", FAKE_UDEV_LIBRARY, 1);
  EXPECT_EQ(qEnumerateSerialPorts(), (QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")}));
  unsetenv("UIAIDS_UDEV_LIBRARY");
  EXPECT_EQ(live(), 0);  // every object the listing took was released again
  dlclose(library);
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
