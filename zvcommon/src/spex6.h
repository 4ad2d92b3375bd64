// Device-specification record version 6 (version byte 6 at offset 29).
// Real numbers are float32, the last known position three float64; a 64-bit serial
// number takes the place of the device id.
#pragma once

#include "spex.h"

namespace zorvek {

// X(name, Name, offset, encoding) for every field of the version.
#define ZV_SPEX6_LAYOUT(X) \
  X(startOfFreeSpexSpace, StartOfFreeSpexSpace, 0, INT) \
  X(productCode, ProductCode, 4, RAW) \
  X(productVariant, ProductVariant, 24, INT) \
  X(ktsVersion, KtsVersion, 28, INT) \
  X(locationId, LocationId, 30, INT) \
  X(serialNumber, SerialNumber, 32, INT) \
  X(bomVersion, BomVersion, 40, INT) \
  X(hardwareVersion, HardwareVersion, 42, INT) \
  X(manufacturerId, ManufacturerId, 44, RAW) \
  X(busId, BusId, 60, INT) \
  X(outputConfiguration, OutputConfiguration, 64, INT) \
  X(clockCorrectionTicks, ClockCorrectionTicks, 192, INT) \
  X(optionFlags, OptionFlags, 198, INT) \
  X(gnssReceiver, GnssReceiver, 202, INT) \
  X(gnssReceiverBaudrate, GnssReceiverBaudrate, 204, INT) \
  X(gnssReceiverInputRate, GnssReceiverInputRate, 206, INT) \
  X(gnssReceiverOptions, GnssReceiverOptions, 208, INT) \
  X(gyroBiasEstimation, GyroBiasEstimation, 212, F32) \
  X(testAndCalDate, TestAndCalDate, 224, INT) \
  X(syncSettings, SyncSettings, 226, RAW) \
  X(whitelist, Whitelist, 346, INT) \
  X(lastKnownDate, LastKnownDate, 378, INT) \
  X(lastKnownLatLongAlt, LastKnownLatLongAlt, 380, F64) \
  X(quatRotSensor, QuatRotSensor, 404, F32) \
  X(quatRotLocal, QuatRotLocal, 420, F32) \
  X(gpsLeverArm, GpsLeverArm, 436, F32) \
  X(holonomicAxis, HolonomicAxis, 448, F32) \
  X(offsetAcc, OffsetAcc, 460, F32) \
  X(offsetGyr, OffsetGyr, 472, F32) \
  X(rAcc, RAcc, 484, F32) \
  X(rGyr, RGyr, 520, F32) \
  X(gainAcc, GainAcc, 556, F32) \
  X(gainGyr, GainGyr, 568, F32) \
  X(tempLinOffsetAcc, TempLinOffsetAcc, 580, F32) \
  X(tempLinOffsetGyr, TempLinOffsetGyr, 592, F32) \
  X(tempLinGainAcc, TempLinGainAcc, 604, F32) \
  X(tempLinGainGyr, TempLinGainGyr, 616, F32) \
  X(tempQuadOffsetAcc, TempQuadOffsetAcc, 628, F32) \
  X(tempQuadOffsetGyr, TempQuadOffsetGyr, 640, F32) \
  X(tempQuadGainAcc, TempQuadGainAcc, 652, F32) \
  X(tempQuadGainGyr, TempQuadGainGyr, 664, F32) \
  X(gyrOffsetAccDependency, GyrOffsetAccDependency, 676, F32) \
  X(noiseDensityAcc, NoiseDensityAcc, 712, F32) \
  X(noiseDensityGyr, NoiseDensityGyr, 724, F32) \
  X(tempLinNoiseGyr, TempLinNoiseGyr, 736, F32) \
  X(accRange, AccRange, 740, F32) \
  X(gyrRange, GyrRange, 744, F32) \
  X(ndAcc, NdAcc, 748, F32) \
  X(ndGyr, NdGyr, 760, F32) \
  X(sdBiasTauAcc, SdBiasTauAcc, 772, F32) \
  X(sdBiasTauGyr, SdBiasTauGyr, 784, F32) \
  X(biasCoeffAcc, BiasCoeffAcc, 796, F32) \
  X(biasCoeffGyr, BiasCoeffGyr, 808, F32) \
  X(stMinAcc, StMinAcc, 820, INT) \
  X(stMaxAcc, StMaxAcc, 822, INT) \
  X(stMinGyr, StMinGyr, 824, INT) \
  X(stMaxGyr, StMaxGyr, 826, INT) \
  X(rawAccClip, RawAccClip, 828, INT) \
  X(rawGyrClip, RawGyrClip, 830, INT) \
  X(offsetMag, OffsetMag, 832, F32) \
  X(rMag, RMag, 844, F32) \
  X(gainMag, GainMag, 880, F32) \
  X(tempLinOffsetMag, TempLinOffsetMag, 892, F32) \
  X(tempLinGainMag, TempLinGainMag, 904, F32) \
  X(tempQuadOffsetMag, TempQuadOffsetMag, 916, F32) \
  X(tempQuadGainMag, TempQuadGainMag, 928, F32) \
  X(stMinMag, StMinMag, 940, INT) \
  X(stMaxMag, StMaxMag, 942, INT) \
  X(rawMagClip, RawMagClip, 944, INT) \
  X(sdMag, SdMag, 946, F32) \
  X(oneSigmaNoiseBaro, OneSigmaNoiseBaro, 958, F32) \
  X(gainBaro, GainBaro, 962, F32) \
  X(offsetBaro, OffsetBaro, 966, F32) \
  X(tempModelBaro, TempModelBaro, 970, F32) \
  X(sdBarometer, SdBarometer, 974, F32) \
  X(sdGpsPos, SdGpsPos, 978, F32) \
  X(sdGpsVel, SdGpsVel, 986, F32) \
  X(portConfig, PortConfig, 994, INT) \
  X(canConfig, CanConfig, 1010, INT) \
  X(canOutputConfig, CanOutputConfig, 1014, INT) \
  X(filterProfile, FilterProfile, 1110, RAW) \
  X(magDelay, MagDelay, 1172, F32) \
  X(stringOutputConfig, StringOutputConfig, 1176, INT)

// The fixed integer matrices that have an operation filling a given matrix.
#define ZV_SPEX6_FILLS(X)                     \
  X(outputConfiguration, OutputConfiguration) \
  X(whitelist, Whitelist)                     \
  X(portConfig, PortConfig)                   \
  X(canOutputConfig, CanOutputConfig)         \
  X(stringOutputConfig, StringOutputConfig)

// The members are generated from the two lists above, and spex6.cpp expands the same lists into
// the definitions, so one edited row changes declaration and definition together. Offsets are
// written by hand as bytes from the start of the record, and neighbouring fields often touch. For
// example, lastKnownLatLongAlt starts at 380 and its three 8-byte doubles end at 404, where
// quatRotSensor starts; that leaves 16 bytes, room for four float32 values, before quatRotLocal at
// 420. Widening such a field would run into the next one.
class Spex6 : public Spex {
  // These macro lines carry no semicolons, so each expansion has to supply its own. Positions also
  // bind code outside the class: ktsVersion starts at 28 and locationId at 30, so ktsVersion
  // covers byte 29, the one SpexManager reads to choose this class. Offsets do not follow the
  // natural alignment of their types: sdMag is a float32 field at 946, not a multiple of 4, and
  // lastKnownLatLongAlt holds doubles at 380, not a multiple of 8, so a plain float or double
  // pointer into the block would be misaligned there.
  ZV_SPEX_RECORD_MEMBERS(Spex6)
  ZV_SPEX6_LAYOUT(ZV_SPEX_DECLARE_FIELD)
  ZV_SPEX6_FILLS(ZV_SPEX_DECLARE_FILL)
};

}  // namespace zorvek
