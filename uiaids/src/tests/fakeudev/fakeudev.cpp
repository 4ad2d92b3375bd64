// A stand-in for libudev with a fixed set of tty devices, for the port listing test.
// Its functions have the library's own types (the caller resolves them by name and calls
// them through pointers of those types).
#include <libudev.h>

#include <cstring>
#include <string>

namespace {

// A null node means that the device has no device node, which is not the same as an empty text.
struct Device {
  const char* syspath;
  const char* node;
  bool hasParent;
};

// "/dev/" has 5 characters and 251 follow: the shortest length that qEnumerateSerialPorts() leaves
// out, as it takes fewer than 256.
std::string longNode() { return "/dev/" + std::string(251, 'x'); }  // 256 characters

// Of these rows qEnumerateSerialPorts() keeps /dev/ttyS0 and /dev/ttyUSB0; the others lack a
// parent, lack a node or have too long a node. The order matters, because entries and devices
// refer to rows by index and row 4 is given its node text by that number.
const Device kDevices[] = {
    {"/sys/devices/pnp0/tty/ttyS0", "/dev/ttyS0", true},
    {"/sys/devices/virtual/tty/tty1", "/dev/tty1", false},  // a console: no parent
    {"/sys/devices/usb1/tty/ttyUSB0", "/dev/ttyUSB0", true},
    {"/sys/devices/usb1/tty/nonode", nullptr, true},
    {"/sys/devices/usb1/tty/long", "", true},  // node text set below
};
const int kCount = sizeof kDevices / sizeof kDevices[0];

// Contexts, enumerations and devices are counted together, so a balanced caller brings the number
// back to where it was.
int gLive = 0;           // objects handed out and not yet released
// One flag serves all enumerations, so they have to be used one after another.
bool gTtyMatched = false;

}  // namespace

// The library's opaque types, as this stand-in makes them.
struct udev {};
struct udev_enumerate {
  bool scanned = false;
};
struct udev_list_entry {
  int index;
};
struct udev_device {
  int index;
  std::string node;
};

namespace {
// Each entry holds its own position. A new row in kDevices needs an entry here as well: a missing
// one would have index 0 and send the walk back to the start.
udev_list_entry gEntries[kCount] = {{0}, {1}, {2}, {3}, {4}};
// Shared by the devices that have a parent. It is not counted in gLive and must not be released,
// and its index fits no row of the table.
udev_device gParent{-1, ""};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fakeudev_live_objects() { return gLive; }

// Default visibility lets dlsym() find the name even if the build hides symbols.
__attribute__((visibility("default"))) struct udev* udev_new() {
  ++gLive;
  return new udev;
}
__attribute__((visibility("default"))) struct udev* udev_unref(struct udev* context) {
  --gLive;
  delete context;
  return nullptr;
}
__attribute__((visibility("default"))) struct udev_enumerate* udev_enumerate_new(struct udev*) {
  ++gLive;
  // A filter set for an earlier enumeration must not carry over to this one.
  gTtyMatched = false;
  return new udev_enumerate;
}
__attribute__((visibility("default"))) struct udev_enumerate* udev_enumerate_unref(struct udev_enumerate* e) {
  --gLive;
  delete e;
  return nullptr;
}
__attribute__((visibility("default"))) int udev_enumerate_add_match_subsystem(struct udev_enumerate*,
                                                                              const char* subsystem) {
  gTtyMatched = subsystem && std::strcmp(subsystem, "tty") == 0;
  return 0;
}
__attribute__((visibility("default"))) int udev_enumerate_scan_devices(struct udev_enumerate* e) {
  e->scanned = true;
  return 0;
}
__attribute__((visibility("default"))) struct udev_list_entry* udev_enumerate_get_list_entry(
    struct udev_enumerate* e) {
  // A caller that leaves out the tty filter or the scan gets an empty list.
  return e->scanned && gTtyMatched ? &gEntries[0] : nullptr;
}
__attribute__((visibility("default"))) struct udev_list_entry* udev_list_entry_get_next(
    struct udev_list_entry* entry) {
  const int next = entry->index + 1;
  return next < kCount ? &gEntries[next] : nullptr;
}
__attribute__((visibility("default"))) const char* udev_list_entry_get_name(struct udev_list_entry* entry) {
  return kDevices[entry->index].syspath;
}
__attribute__((visibility("default"))) struct udev_device* udev_device_new_from_syspath(struct udev*,
                                                                                       const char* syspath) {
  for (int i = 0; i < kCount; ++i) {
    if (std::strcmp(kDevices[i].syspath, syspath) == 0) {
      ++gLive;
      // A std::string cannot be built from null, so a missing node is kept as empty text;
      // udev_device_get_devnode() looks at the table again to tell the two apart.
      auto* d = new udev_device{i, kDevices[i].node ? kDevices[i].node : ""};
      if (i == 4) d->node = longNode();
      return d;
    }
  }
  return nullptr;
}
__attribute__((visibility("default"))) struct udev_device* udev_device_unref(struct udev_device* d) {
  --gLive;
  delete d;
  return nullptr;
}
__attribute__((visibility("default"))) struct udev_device* udev_device_get_parent(struct udev_device* d) {
  return kDevices[d->index].hasParent ? &gParent : nullptr;
}
__attribute__((visibility("default"))) const char* udev_device_get_devnode(struct udev_device* d) {
  // The pointer leads into the device's own string and ends with the device, so callers must copy
  // the text before they release it.
  return kDevices[d->index].node ? d->node.c_str() : nullptr;
}

}  // extern "C"
