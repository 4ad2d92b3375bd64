// Device-specification record version 3 (version byte 3 at offset 29).
// All real numbers are FastFloat.
#pragma once

#include "spex.h"

namespace zorvek {

// Offsets 0 to 407, the same in versions 3 and 4.
#define ZV_SPEX_LAYOUT_HEAD34(X) \
  X(deviceId, DeviceId, 0, INT) \
  X(productCode, ProductCode, 4, RAW) \
  X(locationId, LocationId, 24, INT) \
  X(hardwareVersion, HardwareVersion, 26, INT) \
  X(ktsVersion, KtsVersion, 28, INT) \
  X(offsetAcc, OffsetAcc, 30, FF) \
  X(offsetGyr, OffsetGyr, 48, FF) \
  X(offsetMag, OffsetMag, 66, FF) \
  X(rAcc, RAcc, 84, FF) \
  X(rGyr, RGyr, 138, FF) \
  X(rMag, RMag, 192, FF) \
  X(gainAcc, GainAcc, 246, FF) \
  X(gainGyr, GainGyr, 264, FF) \
  X(gainMag, GainMag, 282, FF) \
  X(tempLinOffsetAcc, TempLinOffsetAcc, 300, FF) \
  X(tempLinOffsetGyr, TempLinOffsetGyr, 318, FF) \
  X(tempLinOffsetMag, TempLinOffsetMag, 336, FF) \
  X(tempLinGainAcc, TempLinGainAcc, 354, FF) \
  X(tempLinGainGyr, TempLinGainGyr, 372, FF) \
  X(tempLinGainMag, TempLinGainMag, 390, FF)

// Page 5 from offset 1056 to 1115, the same in versions 3 and 4.
#define ZV_SPEX_LAYOUT_PAGE5_34(X) \
  X(accRange, AccRange, 1056, FF) \
  X(gyrRange, GyrRange, 1062, FF) \
  X(sdVAcc, SdVAcc, 1068, FF) \
  X(sdVGyr, SdVGyr, 1074, FF) \
  X(sdVMag, SdVMag, 1080, FF) \
  X(deltaAccBias, DeltaAccBias, 1086, FF) \
  X(deltaGyrBias, DeltaGyrBias, 1092, FF) \
  X(sdInitAccBias, SdInitAccBias, 1098, FF) \
  X(sdInitGyrBias, SdInitGyrBias, 1104, FF) \
  X(fDynamicGyro, FDynamicGyro, 1110, FF)

// Offsets 1176 to 1319, the same in versions 3 and 4.
#define ZV_SPEX_LAYOUT_TAIL34(X) \
  X(sdBarometer, SdBarometer, 1176, FF) \
  X(sdPosGps, SdPosGps, 1182, FF) \
  X(sdVelGps, SdVelGps, 1194, FF) \
  X(programSelection, ProgramSelection, 1319, INT)

// X(name, Name, offset, encoding) for every field of the version.
#define ZV_SPEX3_LAYOUT(X) \
  ZV_SPEX_LAYOUT_HEAD34(X) \
  X(tempQuadOffsetGyr, TempQuadOffsetGyr, 408, FF) \
  X(tempQuadGainGyr, TempQuadGainGyr, 426, FF) \
  X(gpsLeverArm, GpsLeverArm, 444, FF) \
  X(gyrOffsetAccDependency, GyrOffsetAccDependency, 462, FF) \
  X(factoryMode, FactoryMode, 516, INT) \
  X(magneticDeclination, MagneticDeclination, 518, FF) \
  X(hardwareRevisionRevision, HardwareRevisionRevision, 524, INT) \
  X(ktsRevisionRevision, KtsRevisionRevision, 525, INT) \
  X(lastKnownLatLongAlt, LastKnownLatLongAlt, 528, FF) \
  X(oneSigmaNoiseBaro, OneSigmaNoiseBaro, 666, FF) \
  X(gainBaro, GainBaro, 672, FF) \
  X(offsetBaro, OffsetBaro, 678, FF) \
  X(tempModelBaro, TempModelBaro, 684, FF) \
  X(sigmaNoiseAcc, SigmaNoiseAcc, 690, FF) \
  X(sigmaNoiseGyr, SigmaNoiseGyr, 708, FF) \
  X(sigmaNoiseMag, SigmaNoiseMag, 726, FF) \
  X(staticCalResiduals, StaticCalResiduals, 744, FF) \
  X(testAndCalDate, TestAndCalDate, 762, INT) \
  X(testPersonId, TestPersonId, 764, INT) \
  X(outputMode, OutputMode, 766, INT) \
  X(outputSettings, OutputSettings, 768, INT) \
  X(fusaScenario, FusaScenario, 772, INT) \
  X(deviceSettingsFlags, DeviceSettingsFlags, 774, INT) \
  X(samplePeriod, SamplePeriod, 776, INT) \
  X(errorMode, ErrorMode, 778, INT) \
  X(extendedOutputMode, ExtendedOutputMode, 780, INT) \
  X(outputSkipFactor, OutputSkipFactor, 782, INT) \
  X(syncInMode, SyncInMode, 784, INT) \
  X(syncInSkipFactor, SyncInSkipFactor, 786, INT) \
  X(syncInOffset, SyncInOffset, 788, INT) \
  X(syncOutMode, SyncOutMode, 792, INT) \
  X(syncOutSkipFactor, SyncOutSkipFactor, 794, INT) \
  X(syncOutOffset, SyncOutOffset, 796, INT) \
  X(syncOutPulseWidth, SyncOutPulseWidth, 800, INT) \
  X(baudrate, Baudrate, 804, INT) \
  X(processingFlags, ProcessingFlags, 808, INT) \
  X(objectAlignment, ObjectAlignment, 810, FF) \
  X(headingOffset, HeadingOffset, 864, FF) \
  X(gyroBiasEstimation, GyroBiasEstimation, 870, FF) \
  X(lastKnownTicksPerSecond, LastKnownTicksPerSecond, 972, INT) \
  X(gravityMagnitude, GravityMagnitude, 978, FF) \
  X(rs485AcknowledgeTransmissionDelay, Rs485AcknowledgeTransmissionDelay, 984, INT) \
  X(stringOutputReportType, StringOutputReportType, 986, INT) \
  X(hid, Hid, 988, INT) \
  X(gpsPrintHardwareVersion, GpsPrintHardwareVersion, 992, INT) \
  X(gpsConfigurationSettingsVersion, GpsConfigurationSettingsVersion, 994, INT) \
  ZV_SPEX_LAYOUT_PAGE5_34(X) \
  ZV_SPEX_LAYOUT_TAIL34(X)

// Each layout entry becomes an override that reads or writes m_data at a fixed offset. A field
// left out of the list, such as selfTest, keeps the base behaviour, so hasSelfTest() is false.
// Presence depends on the class and not on the bytes loaded, so the class has to be chosen by the
// version byte first. An entry's length is its kind's count times the element size: rAcc takes 9 *
// 6 = 54 bytes from 84 and ends at 138, where rGyr starts, and its element (1, 2) lies at 84 + 5 *
// 6 = 114. Changing a kind in spex.h changes that length in every version holding the field.
class Spex3 : public Spex {
  // The block is part of the object, so a copy has its own 1320 bytes. Pointers from
  // pointerToData() and productCode() lead into this record: they are valid only while it lives,
  // and they show later loads and setter calls. Copying is public here but protected in Spex, so
  // callers copy a record as its concrete type and can't slice it through a base reference. The
  // accessors use their offsets without consulting m_dataSize. The macro ends in a public section,
  // which keeps the block private and the accessors declared after it public. setProductCode()
  // copies 20 bytes and ignores a null pointer.
  ZV_SPEX_RECORD_MEMBERS(Spex3)
  ZV_SPEX3_LAYOUT(ZV_SPEX_DECLARE_FIELD)
};

}  // namespace zorvek
