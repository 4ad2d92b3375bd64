// The device-specification record of a simulated fifth-generation unit for the 3i library
// tests and fuzz target: id, product code, alignments and the calibration values of the
// hardware parameters' defaults (the record layout itself holds no device id).
#pragma once

#include <cstring>

#include "spex6.h"

namespace fusa3itest {

class UnitRecord : public zorvek::Spex6 {
 public:
  explicit UnitRecord(uint32_t id = 0x03780007u, const char* code = "KTa-320-A2G4") : m_id(id) {
    using zorvek::Quaternion;
    using zorvek::Vector3;
    unsigned char raw[20] = {0};
    std::memcpy(raw, code, std::strlen(code));
    setProductCode(raw);
    setQuatRotSensor(Quaternion(1, 0, 0, 0));
    setQuatRotLocal(Quaternion(1, 0, 0, 0));
    setAccRange(160.0);
    setGyrRange(2000.0);
    setNdAcc(Vector3(0.002, 0.002, 0.002));
    setNdGyr(Vector3(0.0347, 0.0347, 0.0347));
    setSdMag(Vector3(0.001, 0.001, 0.001));
    setBiasCoeffGyr(Vector3(0.0056, 0.0056, 0.0056));
    setSdBiasTauGyr(Vector3(200.0, 200.0, 200.0));
  }
  bool hasDeviceId() const override { return true; }
  uint32_t deviceId() const override { return m_id; }

 private:
  uint32_t m_id;
};

}  // namespace fusa3itest
