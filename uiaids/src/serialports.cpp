/*
 * Lists serial ports by walking udev's tty devices, with libudev opened while the program runs
 * instead of being linked. The Udev constructor loads the library and resolves its functions;
 * qEnumerateSerialPorts() then takes a context, an enumeration and one device at a time and
 * releases them in reverse order. Its Udev object is declared ahead of them, so the library is
 * closed after the last call into it.
 */
#include "serialports.h"

#include <dlfcn.h>
#include <libudev.h>

#include <cstring>

QString comPortDisplayName(const QString& portName) { return portName; }

namespace {

// The libudev calls used here, resolved from the library at run time.
struct Udev {
  // After construction this is non-null only if all the pointers below were resolved, so callers
  // need to test just this field.
  void* library = nullptr;
  decltype(&udev_new) newContext = nullptr;
  decltype(&udev_unref) unrefContext = nullptr;
  decltype(&udev_enumerate_new) newEnumerate = nullptr;
  decltype(&udev_enumerate_unref) unrefEnumerate = nullptr;
  decltype(&udev_enumerate_add_match_subsystem) matchSubsystem = nullptr;
  decltype(&udev_enumerate_scan_devices) scanDevices = nullptr;
  decltype(&udev_enumerate_get_list_entry) firstEntry = nullptr;
  decltype(&udev_list_entry_get_next) nextEntry = nullptr;
  decltype(&udev_list_entry_get_name) entryName = nullptr;
  decltype(&udev_device_new_from_syspath) deviceFromSyspath = nullptr;
  decltype(&udev_device_unref) unrefDevice = nullptr;
  decltype(&udev_device_get_parent) parent = nullptr;
  decltype(&udev_device_get_devnode) devnode = nullptr;

  Udev() {
    // qgetenv() returns an empty array for an unset variable as well, so unset and empty both
    // select the default name.
    QByteArray name = qgetenv("UIAIDS_UDEV_LIBRARY");
    if (name.isEmpty()) name = "libudev.so.1";
    library = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    bool ok = resolve(newContext, "udev_new") && resolve(unrefContext, "udev_unref") &&
              resolve(newEnumerate, "udev_enumerate_new") &&
              resolve(unrefEnumerate, "udev_enumerate_unref") &&
              resolve(matchSubsystem, "udev_enumerate_add_match_subsystem") &&
              resolve(scanDevices, "udev_enumerate_scan_devices") &&
              resolve(firstEntry, "udev_enumerate_get_list_entry") &&
              resolve(nextEntry, "udev_list_entry_get_next") &&
              resolve(entryName, "udev_list_entry_get_name") &&
              resolve(deviceFromSyspath, "udev_device_new_from_syspath") &&
              resolve(unrefDevice, "udev_device_unref") &&
              resolve(parent, "udev_device_get_parent") &&
              resolve(devnode, "udev_device_get_devnode");
    // A single missing symbol rules out the whole library. Clearing the handle tells the caller so
    // and keeps the destructor from closing it a second time.
    if (!ok) {
      dlclose(library);
      library = nullptr;
    }
  }
  ~Udev() {
    if (library) dlclose(library);
  }
  // A copy would hold the same handle and close it twice.
  Udev(const Udev&) = delete;
  Udev& operator=(const Udev&) = delete;

  template <typename F>
  bool resolve(F& function, const char* symbol) {
    // F is deduced from the field passed in, so the untyped address from dlsym() takes the type
    // declared in libudev.h.
    function = reinterpret_cast<F>(dlsym(library, symbol));
    return function != nullptr;
  }
};

}  // namespace

QStringList qEnumerateSerialPorts() {
  QStringList ports;
  Udev udev;
  if (!udev.library) return ports;
  struct udev* context = udev.newContext();
  if (!context) return ports;
  struct udev_enumerate* enumerate = udev.newEnumerate(context);
  if (enumerate) {
    // The filter has to be set before the scan, which would otherwise collect devices of other
    // subsystems too.
    udev.matchSubsystem(enumerate, "tty");
    udev.scanDevices(enumerate);
    for (struct udev_list_entry* entry = udev.firstEntry(enumerate); entry;
         entry = udev.nextEntry(entry)) {
      const char* syspath = udev.entryName(entry);
      struct udev_device* device = syspath ? udev.deviceFromSyspath(context, syspath) : nullptr;
      // A device may disappear between the scan and this lookup; there is then nothing to release.
      if (!device) continue;
      // The node text belongs to the device and is therefore copied into a QString before the
      // device is released. A null node is ruled out ahead of strlen(). The parent is only
      // borrowed from its child and must not be released.
      const char* node = udev.devnode(device);
      // Virtual consoles and pseudo terminals have no parent device.
      if (udev.parent(device) && node && std::strlen(node) < 256)
        ports.append(QString::fromLocal8Bit(node));
      udev.unrefDevice(device);
    }
    udev.unrefEnumerate(enumerate);
  }
  udev.unrefContext(context);
  return ports;
}
