// A stand-in for libudev with a fixed set of tty devices, for the port listing test.
#include <cstring>
#include <string>

namespace {

struct Device {
  const char* syspath;
  const char* node;
  bool hasParent;
};

std::string longNode() { return "/dev/" + std::string(251, 'x'); }  // 256 characters

const Device kDevices[] = {
    {"/sys/devices/pnp0/tty/ttyS0", "/dev/ttyS0", true},
    {"/sys/devices/virtual/tty/tty1", "/dev/tty1", false},  // a console: no parent
    {"/sys/devices/usb1/tty/ttyUSB0", "/dev/ttyUSB0", true},
    {"/sys/devices/usb1/tty/nonode", nullptr, true},
    {"/sys/devices/usb1/tty/long", "", true},  // node text set below
};
const int kCount = sizeof kDevices / sizeof kDevices[0];

int gLive = 0;           // objects handed out and not yet released
bool gTtyMatched = false;

struct Context {};
struct Enumerate {
  bool scanned = false;
};
struct ListEntry {
  int index;
};
struct DeviceObject {
  int index;
  std::string node;
};
ListEntry gEntries[kCount] = {{0}, {1}, {2}, {3}, {4}};
Context gParent;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fakeudev_live_objects() { return gLive; }

__attribute__((visibility("default"))) void* udev_new() {
  ++gLive;
  return new Context;
}
__attribute__((visibility("default"))) void* udev_unref(void* udev) {
  --gLive;
  delete static_cast<Context*>(udev);
  return nullptr;
}
__attribute__((visibility("default"))) void* udev_enumerate_new(void*) {
  ++gLive;
  gTtyMatched = false;
  return new Enumerate;
}
__attribute__((visibility("default"))) void* udev_enumerate_unref(void* e) {
  --gLive;
  delete static_cast<Enumerate*>(e);
  return nullptr;
}
__attribute__((visibility("default"))) int udev_enumerate_add_match_subsystem(void*, const char* subsystem) {
  gTtyMatched = subsystem && std::strcmp(subsystem, "tty") == 0;
  return 0;
}
__attribute__((visibility("default"))) int udev_enumerate_scan_devices(void* e) {
  static_cast<Enumerate*>(e)->scanned = true;
  return 0;
}
__attribute__((visibility("default"))) void* udev_enumerate_get_list_entry(void* e) {
  return static_cast<Enumerate*>(e)->scanned && gTtyMatched ? &gEntries[0] : nullptr;
}
__attribute__((visibility("default"))) void* udev_list_entry_get_next(void* entry) {
  const int next = static_cast<ListEntry*>(entry)->index + 1;
  return next < kCount ? &gEntries[next] : nullptr;
}
__attribute__((visibility("default"))) const char* udev_list_entry_get_name(void* entry) {
  return kDevices[static_cast<ListEntry*>(entry)->index].syspath;
}
__attribute__((visibility("default"))) void* udev_device_new_from_syspath(void*, const char* syspath) {
  for (int i = 0; i < kCount; ++i) {
    if (std::strcmp(kDevices[i].syspath, syspath) == 0) {
      ++gLive;
      auto* d = new DeviceObject{i, kDevices[i].node ? kDevices[i].node : ""};
      if (i == 4) d->node = longNode();
      return d;
    }
  }
  return nullptr;
}
__attribute__((visibility("default"))) void* udev_device_unref(void* d) {
  --gLive;
  delete static_cast<DeviceObject*>(d);
  return nullptr;
}
__attribute__((visibility("default"))) void* udev_device_get_parent(void* d) {
  return kDevices[static_cast<DeviceObject*>(d)->index].hasParent ? &gParent : nullptr;
}
__attribute__((visibility("default"))) const char* udev_device_get_devnode(void* d) {
  auto* device = static_cast<DeviceObject*>(d);
  return kDevices[device->index].node ? device->node.c_str() : nullptr;
}

}  // extern "C"
