// Device-specification record version 5 (version byte 5 at offset 29).
// Real numbers are float32, the last known position three float64.
#pragma once

#include "spex.h"

namespace zorvek {

// X(name, Name, offset, encoding) for every field of the version.
#define ZV_SPEX5_LAYOUT(X) \
  X(deviceId, DeviceId, 0, INT) \
  X(productCode, ProductCode, 4, RAW) \
  X(locationId, LocationId, 24, INT) \
  X(hardwareVersion, HardwareVersion, 26, INT) \
  X(ktsVersion, KtsVersion, 28, INT) \
  X(hid, Hid, 30, INT) \
  X(bomVersion, BomVersion, 34, INT) \
  X(busId, BusId, 36, INT) \
  X(outputMode, OutputMode, 50, INT) \
  X(errorMode, ErrorMode, 52, INT) \
  X(headingOffset, HeadingOffset, 54, F32) \
  X(outputSettings, OutputSettings, 58, INT) \
  X(factoryMode, FactoryMode, 62, INT) \
  X(samplePeriod, SamplePeriod, 64, INT) \
  X(extendedOutputMode, ExtendedOutputMode, 66, INT) \
  X(outputSkipFactor, OutputSkipFactor, 68, INT) \
  X(commInterfaceSel, CommInterfaceSel, 70, INT) \
  X(outputConfiguration, OutputConfiguration, 72, INT) \
  X(clockCorrectionTicks, ClockCorrectionTicks, 200, INT) \
  X(rs485AcknowledgeTransmissionDelay, Rs485AcknowledgeTransmissionDelay, 204, INT) \
  X(stringOutputType, StringOutputType, 206, INT) \
  X(baudrate, Baudrate, 208, INT) \
  X(sdiFrequency, SdiFrequency, 210, INT) \
  X(optionFlags, OptionFlags, 212, INT) \
  X(gnssPlatform, GnssPlatform, 216, INT) \
  X(dataOutputDelay, DataOutputDelay, 218, INT) \
  X(gnssReceiver, GnssReceiver, 220, INT) \
  X(gnssReceiverBaudrate, GnssReceiverBaudrate, 222, INT) \
  X(gnssReceiverInputRate, GnssReceiverInputRate, 224, INT) \
  X(gnssReceiverOptions, GnssReceiverOptions, 226, INT) \
  X(fusaFrequency, FusaFrequency, 242, INT) \
  X(fusaScenario, FusaScenario, 244, INT) \
  X(gyroBiasEstimation, GyroBiasEstimation, 246, F32) \
  X(controlInputFlags, ControlInputFlags, 272, INT) \
  X(estEngineFlags, EstEngineFlags, 274, INT) \
  X(selfTest, SelfTest, 280, INT) \
  X(testAndCalDate, TestAndCalDate, 288, INT) \
  X(testPersonId, TestPersonId, 290, INT) \
  X(syncSettings, SyncSettings, 308, RAW) \
  X(whitelist, Whitelist, 428, INT) \
  X(lastKnownDate, LastKnownDate, 586, INT) \
  X(lastKnownLatLongAlt, LastKnownLatLongAlt, 588, F64) \
  X(quatRotSensor, QuatRotSensor, 612, F32) \
  X(quatRotLocal, QuatRotLocal, 628, F32) \
  X(gpsLeverArm, GpsLeverArm, 644, F32) \
  X(holonomicAxis, HolonomicAxis, 656, F32) \
  X(offsetAcc, OffsetAcc, 676, F32) \
  X(offsetGyr, OffsetGyr, 688, F32) \
  X(rAcc, RAcc, 700, F32) \
  X(rGyr, RGyr, 736, F32) \
  X(gainAcc, GainAcc, 772, F32) \
  X(gainGyr, GainGyr, 784, F32) \
  X(tempLinOffsetAcc, TempLinOffsetAcc, 796, F32) \
  X(tempLinOffsetGyr, TempLinOffsetGyr, 808, F32) \
  X(tempLinGainAcc, TempLinGainAcc, 820, F32) \
  X(tempLinGainGyr, TempLinGainGyr, 832, F32) \
  X(tempQuadOffsetAcc, TempQuadOffsetAcc, 844, F32) \
  X(tempQuadOffsetGyr, TempQuadOffsetGyr, 856, F32) \
  X(tempQuadGainAcc, TempQuadGainAcc, 868, F32) \
  X(tempQuadGainGyr, TempQuadGainGyr, 880, F32) \
  X(gyrOffsetAccDependency, GyrOffsetAccDependency, 892, F32) \
  X(noiseDensityAcc, NoiseDensityAcc, 928, F32) \
  X(noiseDensityGyr, NoiseDensityGyr, 940, F32) \
  X(tempLinNoiseGyr, TempLinNoiseGyr, 952, F32) \
  X(rateOfTurnOffset, RateOfTurnOffset, 956, F32) \
  X(accRange, AccRange, 968, F32) \
  X(gyrRange, GyrRange, 972, F32) \
  X(ndAcc, NdAcc, 976, F32) \
  X(ndGyr, NdGyr, 988, F32) \
  X(sdBiasTauAcc, SdBiasTauAcc, 1000, F32) \
  X(sdBiasTauGyr, SdBiasTauGyr, 1012, F32) \
  X(biasCoeffAcc, BiasCoeffAcc, 1024, F32) \
  X(biasCoeffGyr, BiasCoeffGyr, 1036, F32) \
  X(dynBoostGyr, DynBoostGyr, 1048, F32) \
  X(dynBoostAcc, DynBoostAcc, 1052, F32) \
  X(dynBoostGainGyr, DynBoostGainGyr, 1056, F32) \
  X(dynBoostGainAcc, DynBoostGainAcc, 1060, F32) \
  X(stMinAcc, StMinAcc, 1064, INT) \
  X(stMaxAcc, StMaxAcc, 1066, INT) \
  X(stMinGyr, StMinGyr, 1068, INT) \
  X(stMaxGyr, StMaxGyr, 1070, INT) \
  X(rawAccClip, RawAccClip, 1072, INT) \
  X(rawGyrClip, RawGyrClip, 1074, INT) \
  X(offsetMag, OffsetMag, 1092, F32) \
  X(rMag, RMag, 1104, F32) \
  X(gainMag, GainMag, 1140, F32) \
  X(tempLinOffsetMag, TempLinOffsetMag, 1152, F32) \
  X(tempLinGainMag, TempLinGainMag, 1164, F32) \
  X(tempQuadOffsetMag, TempQuadOffsetMag, 1176, F32) \
  X(tempQuadGainMag, TempQuadGainMag, 1188, F32) \
  X(sigmaNoiseMag, SigmaNoiseMag, 1200, F32) \
  X(samplesAvgMag, SamplesAvgMag, 1212, INT) \
  X(stMinMag, StMinMag, 1222, INT) \
  X(stMaxMag, StMaxMag, 1224, INT) \
  X(rawMagClip, RawMagClip, 1226, INT) \
  X(sdMag, SdMag, 1228, F32) \
  X(oneSigmaNoiseBaro, OneSigmaNoiseBaro, 1248, F32) \
  X(gainBaro, GainBaro, 1252, F32) \
  X(offsetBaro, OffsetBaro, 1256, F32) \
  X(tempModelBaro, TempModelBaro, 1260, F32) \
  X(sdBarometer, SdBarometer, 1272, F32) \
  X(sdGpsPos, SdGpsPos, 1276, F32) \
  X(sdGpsVel, SdGpsVel, 1284, F32) \
  X(programSelection, ProgramSelection, 1319, INT)

// The fixed integer matrices that have an operation filling a given matrix.
#define ZV_SPEX5_FILLS(X) \
  X(outputConfiguration, OutputConfiguration) \
  X(whitelist, Whitelist)

// Real numbers take 4 bytes here instead of the 6 of versions 3 and 4, so a Vec3 is 12 bytes, a
// Mat3 36 and a Quat 16: quatRotSensor at 612 ends at 628, where quatRotLocal starts. Setters
// narrow to float32, so setHeadingOffset(0.1) reads back as about 0.1000000015. The position, 3 *
// 8 = 24 bytes from 588, keeps its doubles exactly. Similar names are separate fields: this
// version holds sdGpsPos but not sdPosGps, whose getter therefore gives the empty vector. The
// constructor's version word 0x0501 is little-endian in ktsVersion at 28, which puts 1 at 28 and 5
// at 29.
class Spex5 : public Spex {
  // Besides the overrides, this class adds getOutputConfiguration() and getWhitelist(), which
  // write into a matrix the caller owns and replace all its elements. They are not declared in
  // Spex, so they need a Spex5 reference; through the base, use outputConfiguration() and
  // whitelist(), which return a new matrix filled by the same code. Elements are stored row by
  // row: outputConfiguration has 32 rows of 2 two-byte values, so element (5, 1) lies at 72 + (5 *
  // 2 + 1) * 2 = 94 and the matrix ends at 72 + 128 = 200. setKtsVersion() rewrites the version
  // byte but leaves the class and its offsets as they are.
  ZV_SPEX_RECORD_MEMBERS(Spex5)
  ZV_SPEX5_LAYOUT(ZV_SPEX_DECLARE_FIELD)
  ZV_SPEX5_FILLS(ZV_SPEX_DECLARE_FILL)
};

}  // namespace zorvek
