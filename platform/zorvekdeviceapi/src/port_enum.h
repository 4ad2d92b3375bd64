// Serial ports of the system, for the scanner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvapi {

// Serial ports of the system: tty nodes with a parent device and a node path shorter
// than 256 characters, USB vendor and product ids from their usb_device parent. With
// libudev when it loads, otherwise from sysfs under sysRoot ("/sys").
struct SystemPort {
  std::string node;
  std::string driver;
  bool usb = false;
  uint16_t vendor = 0, product = 0;
};
bool enumerateWithUdev(std::vector<SystemPort>& out);
void enumerateWithSysfs(const std::string& sysRoot, std::vector<SystemPort>& out);
// The USB vendor id of the maker's own converters (ours).
constexpr uint16_t kMakerUsbVendorId = 0x5A56;

}  // namespace zvapi
