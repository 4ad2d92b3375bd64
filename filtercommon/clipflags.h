// Clipping indications of one sample: the device status word, whose bits 8-10, 11-13
// and 14-16 are the accelerometer, gyroscope and magnetometer clip bits of x, y and z,
// and one extra byte.
#pragma once

#include <cstdint>

struct ClipFlags {
  enum : uint32_t {
    AccX = 1u << 8,
    AccY = 1u << 9,
    AccZ = 1u << 10,
    GyrX = 1u << 11,
    GyrY = 1u << 12,
    GyrZ = 1u << 13,
    MagX = 1u << 14,
    MagY = 1u << 15,
    MagZ = 1u << 16,
    AccMask = AccX | AccY | AccZ,
    GyrMask = GyrX | GyrY | GyrZ,
    MagMask = MagX | MagY | MagZ,
  };

  bool accClipped() const { return (flags & AccMask) != 0; }
  bool gyrClipped() const { return (flags & GyrMask) != 0; }
  bool magClipped() const { return (flags & MagMask) != 0; }

  uint32_t flags = 0;
  uint8_t extra = 0;
};
