// Device-specification record version 4 (version byte 4 at offset 29).
// All real numbers are FastFloat; offsets 0 to 407 as in version 3.
#pragma once

#include "spex3.h"

namespace zorvek {

// X(name, Name, offset, encoding) for every field of the version.
#define ZV_SPEX4_LAYOUT(X) \
  ZV_SPEX_LAYOUT_HEAD34(X) \
  X(tempQuadOffsetAcc, TempQuadOffsetAcc, 408, FF) \
  X(tempQuadOffsetGyr, TempQuadOffsetGyr, 426, FF) \
  X(tempQuadGainAcc, TempQuadGainAcc, 444, FF) \
  X(tempQuadGainGyr, TempQuadGainGyr, 462, FF) \
  X(gyrOffsetAccDependency, GyrOffsetAccDependency, 528, FF) \
  X(oneSigmaNoiseBaro, OneSigmaNoiseBaro, 582, FF) \
  X(gainBaro, GainBaro, 588, FF) \
  X(offsetBaro, OffsetBaro, 594, FF) \
  X(tempModelBaro, TempModelBaro, 600, FF) \
  X(sigmaNoiseAcc, SigmaNoiseAcc, 606, FF) \
  X(sigmaNoiseGyr, SigmaNoiseGyr, 624, FF) \
  X(sigmaNoiseMag, SigmaNoiseMag, 642, FF) \
  X(staticCalResiduals, StaticCalResiduals, 660, FF) \
  X(testAndCalDate, TestAndCalDate, 678, INT) \
  X(testPersonId, TestPersonId, 680, INT) \
  X(outputMode, OutputMode, 682, INT) \
  X(outputSettings, OutputSettings, 684, INT) \
  X(factoryMode, FactoryMode, 688, INT) \
  X(samplePeriod, SamplePeriod, 690, INT) \
  X(outputSkipFactor, OutputSkipFactor, 692, INT) \
  X(gyroBiasEstimation, GyroBiasEstimation, 694, FF) \
  X(selfTest, SelfTest, 712, INT) \
  X(hid, Hid, 714, INT) \
  X(lastKnownLatLongAlt, LastKnownLatLongAlt, 756, FF) \
  X(magField, MagField, 774, FF) \
  X(gravityMagnitude, GravityMagnitude, 792, FF) \
  X(headingOffset, HeadingOffset, 798, FF) \
  X(objectAlignment, ObjectAlignment, 804, FF) \
  X(syncInMode, SyncInMode, 894, INT) \
  X(syncInSkipFactor, SyncInSkipFactor, 896, INT) \
  X(syncInOffset, SyncInOffset, 898, INT) \
  X(syncOutMode, SyncOutMode, 902, INT) \
  X(syncOutSkipFactor, SyncOutSkipFactor, 904, INT) \
  X(syncOutOffset, SyncOutOffset, 906, INT) \
  X(syncOutPulseWidth, SyncOutPulseWidth, 910, INT) \
  X(channellist, Channellist, 914, INT) \
  X(linkLostTime, LinkLostTime, 918, INT) \
  X(relStatTime, RelStatTime, 920, INT) \
  X(masterEvalTime, MasterEvalTime, 922, INT) \
  X(relStatGood, RelStatGood, 924, INT) \
  X(noConnectAcks, NoConnectAcks, 925, INT) \
  X(maxScans, MaxScans, 926, INT) \
  X(chargerEnable, ChargerEnable, 927, INT) \
  X(usbMode, UsbMode, 928, INT) \
  X(usbForceOff, UsbForceOff, 929, INT) \
  ZV_SPEX_LAYOUT_PAGE5_34(X) \
  X(rawAccClip, RawAccClip, 1116, INT) \
  X(rawGyrClip, RawGyrClip, 1118, INT) \
  X(rawMagClip, RawMagClip, 1120, INT) \
  ZV_SPEX_LAYOUT_TAIL34(X)

// Derives from Spex and not from Spex3, although both share the first 408 bytes: version 3 fields
// missing here, such as baudrate, must fall back to the absent base accessors instead of reading
// version 3 offsets. Beyond 407 the same name can sit elsewhere: tempQuadOffsetGyr is at 408 in
// version 3 but at 426 here, after the 3 * 6 = 18 bytes of tempQuadOffsetAcc.
class Spex4 : public Spex {
  // Some bytes of the block belong to no field: tempQuadGainGyr ends at 462 + 18 = 480 and the
  // next entry starts at 528, so 480 to 527 can be reached only through pointerToData(). Setters
  // leave such gaps unchanged. Fields are packed without regard to alignment, for example the
  // 32-bit hid at 714, so go through the accessors, which copy bytes, and don't cast a block
  // pointer.
  ZV_SPEX_RECORD_MEMBERS(Spex4)
  ZV_SPEX4_LAYOUT(ZV_SPEX_DECLARE_FIELD)
};

}  // namespace zorvek
