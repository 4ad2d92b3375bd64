// Serial ports of the system: libudev loaded at run time, sysfs otherwise.
#include "port_enum.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "zvtypes/zvrecords.h"

namespace zvapi {


namespace {

// A missing or unreadable file gives an empty string, which the sysfs search takes as "no such
// attribute here".
std::string readLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// Sysfs ids are hexadecimal text without a prefix: "0403" becomes 0x0403, which is 1027. Text that
// is no number gives 0.
uint16_t hex16(const std::string& s) { return static_cast<uint16_t>(std::strtoul(s.c_str(), nullptr, 16)); }

// A legacy UART driver lists every possible port; only those with hardware behind them
// say so when asked.
bool phantomUart(const std::string& node, const std::string& driver) {
  if (driver != "serial8250") return false;
  // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port from
  // becoming the controlling terminal of the process.
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != EBUSY;  // held exclusively by someone: there is a port
  serial_struct s{};
  const bool none = ioctl(fd, TIOCGSERIAL, &s) != 0 || s.type == PORT_UNKNOWN;
  ::close(fd);
  return none;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// libudev, loaded when present.
struct Udev {
  // Non-null only when the library was loaded and every symbol below was found, so a caller that
  // gets a pointer from get() may use all the functions without checking them.
  void* lib = nullptr;
  void* (*udev_new)();
  void* (*udev_unref)(void*);
  void* (*enumerate_new)(void*);
  void* (*enumerate_unref)(void*);
  int (*add_match_subsystem)(void*, const char*);
  int (*scan_devices)(void*);
  void* (*list_entry)(void*);
  void* (*list_next)(void*);
  const char* (*list_name)(void*);
  void* (*from_syspath)(void*, const char*);
  void* (*device_unref)(void*);
  const char* (*devnode)(void*);
  const char* (*syspath)(void*);
  void* (*parent)(void*);
  void* (*parent_with)(void*, const char*, const char*);
  const char* (*sysattr)(void*, const char*);
  const char* (*driver)(void*);

  static const Udev* get() {
    // Loaded once, on first use, and thread-safe as a local static. A failure is remembered too:
    // later calls return null without another try.
    static Udev u = load();
    return u.lib ? &u : nullptr;
  }

 private:
  static Udev load() {
    Udev u{};
    void* lib = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return u;
    bool ok = true;
    // A missing symbol only clears ok, so all lookups run and a single check afterwards decides; a
    // partly filled table is never handed out.
    auto sym = [&](const char* name) {
      void* p = dlsym(lib, name);
      if (!p) ok = false;
      return p;
    };
#define ZV_UDEV(field, name) u.field = reinterpret_cast<decltype(u.field)>(sym(name))
    ZV_UDEV(udev_new, "udev_new");
    ZV_UDEV(udev_unref, "udev_unref");
    ZV_UDEV(enumerate_new, "udev_enumerate_new");
    ZV_UDEV(enumerate_unref, "udev_enumerate_unref");
    ZV_UDEV(add_match_subsystem, "udev_enumerate_add_match_subsystem");
    ZV_UDEV(scan_devices, "udev_enumerate_scan_devices");
    ZV_UDEV(list_entry, "udev_enumerate_get_list_entry");
    ZV_UDEV(list_next, "udev_list_entry_get_next");
    ZV_UDEV(list_name, "udev_list_entry_get_name");
    ZV_UDEV(from_syspath, "udev_device_new_from_syspath");
    ZV_UDEV(device_unref, "udev_device_unref");
    ZV_UDEV(devnode, "udev_device_get_devnode");
    ZV_UDEV(syspath, "udev_device_get_syspath");
    ZV_UDEV(parent, "udev_device_get_parent");
    ZV_UDEV(parent_with, "udev_device_get_parent_with_subsystem_devtype");
    ZV_UDEV(sysattr, "udev_device_get_sysattr_value");
    ZV_UDEV(driver, "udev_device_get_driver");
#undef ZV_UDEV
    if (!ok) {
      dlclose(lib);
      return Udev{};
    }
    u.lib = lib;  // stays loaded for the process
    return u;
  }
};

void addPort(std::vector<SystemPort>& out, SystemPort p) {
  // The strict limit leaves room for the terminating null when the path is held in a portName
  // array.
  if (p.node.empty() || p.node.size() >= sizeof(ZvPortInfo::portName)) return;
  if (phantomUart(p.node, p.driver)) return;
  out.push_back(std::move(p));
}

}  // namespace

// Appends to out and returns false only when the library, its context or the enumerator can't be
// had, in which case nothing has been added. True with no new ports means that the system was
// searched and had none to offer.
bool enumerateWithUdev(std::vector<SystemPort>& out) {
  const Udev* u = Udev::get();
  if (!u) return false;
  void* udev = u->udev_new();
  if (!udev) return false;
  void* e = u->enumerate_new(udev);
  if (!e) {
    u->udev_unref(udev);
    return false;
  }
  u->add_match_subsystem(e, "tty");
  u->scan_devices(e);
  for (void* entry = u->list_entry(e); entry; entry = u->list_next(entry)) {
    const char* path = u->list_name(entry);
    void* dev = path ? u->from_syspath(udev, path) : nullptr;
    if (!dev) continue;
    struct stat st;
    const std::string link = std::string(path) + "/device";
    void* parent = u->parent(dev);
    // Ttys without hardware, such as virtual consoles, have no "device" link and are passed over.
    // The parent is borrowed from dev: it must not be released itself and is valid only until dev
    // is.
    if (parent && lstat(link.c_str(), &st) == 0) {
      SystemPort p;
      // The strings belong to the udev device, so they are copied before device_unref below. A
      // null result leaves the field empty, and addPort drops a port without a node.
      if (const char* node = u->devnode(dev)) p.node = node;
      if (const char* drv = u->driver(parent)) p.driver = drv;
      if (void* usb = u->parent_with(dev, "usb", "usb_device")) {
        p.usb = true;
        if (const char* v = u->sysattr(usb, "idVendor")) p.vendor = hex16(v);
        if (const char* v = u->sysattr(usb, "idProduct")) p.product = hex16(v);
      }
      addPort(out, std::move(p));
    }
    u->device_unref(dev);
  }
  u->enumerate_unref(e);
  u->udev_unref(udev);
  return true;
}

// Finds the same kind of ports by following links in the sysfs tree. A class directory that can't
// be opened adds nothing and reports nothing.
void enumerateWithSysfs(const std::string& sysRoot, std::vector<SystemPort>& out) {
  const std::string classDir = sysRoot + "/class/tty";
  DIR* dir = opendir(classDir.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* ent = readdir(dir))
    if (ent->d_name[0] != '.') names.push_back(ent->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    const std::string entry = classDir + "/" + name;
    char real[4096];
    // The tty's own directory (class entries are links to it), then its parent device.
    if (!realpath(entry.c_str(), real)) continue;
    // Copied because the same buffer takes the result of the next realpath calls.
    const std::string self = real;
    // No "device" link means no hardware parent, so the tty is skipped as in the udev search.
    if (!realpath((self + "/device").c_str(), real)) continue;
    std::string parent = real;
    SystemPort p;
    std::string devName;
    std::ifstream uevent(self + "/uevent");
    for (std::string line; std::getline(uevent, line);)
      if (line.compare(0, 8, "DEVNAME=") == 0) devName = line.substr(8);
    // The kernel's own name is preferred: a line "DEVNAME=ttyUSB0" gives "/dev/ttyUSB0". The class
    // entry name serves when uevent has no such line.
    p.node = "/dev/" + (devName.empty() ? name : devName);
    // The link ends in the driver's directory, so a target of ".../drivers/serial8250" yields
    // "serial8250", the name phantomUart compares with.
    if (realpath((parent + "/driver").c_str(), real)) p.driver = baseName(real);
    // The usb_device ancestor holds idVendor and idProduct.
    for (std::string up = parent; up.size() > sysRoot.size() && up.compare(0, sysRoot.size(), sysRoot) == 0;
         up = up.substr(0, up.find_last_of('/'))) {
      // Each pass climbs one directory, for example from "1-2/1-2:1.0/ttyUSB0" to "1-2/1-2:1.0"
      // and then "1-2", which has the ids. Stopping at the first hit matters, since the hubs
      // further up have an idVendor of their own. Reaching sysRoot without a hit leaves usb false.
      const std::string vendor = readLine(up + "/idVendor");
      if (!vendor.empty()) {
        p.usb = true;
        p.vendor = hex16(vendor);
        p.product = hex16(readLine(up + "/idProduct"));
        break;
      }
    }
    addPort(out, std::move(p));
  }
}

}  // namespace zvapi
