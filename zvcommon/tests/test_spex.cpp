/*
 * Checks the 1320-byte records of versions 3 to 6, the coder that scrambles them and the
 * conversion of serial dates. Two hand-written tables, one of presence by version and one of
 * offsets and sizes, are compared with the layouts the code expands from its macros and with what
 * live records report. The field tests then walk a catalogue of operations per field, setting and
 * reading each one through the common base type while watching the raw block for stray writes. The
 * last tests load and save whole, partial and invalid buffers. Random data comes from fixed seeds,
 * so runs repeat exactly.
 */
#include "spex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include "spex3.h"
#include "spex4.h"
#include "spex5.h"
#include "spex6.h"
#include "test_spex_support.h"

namespace {

using namespace spextest;
using zorvek::Spex3;
using zorvek::Spex4;
using zorvek::Spex5;
using zorvek::Spex6;

// One field with the versions that have it, written as a string of digits: "356" means versions 3,
// 5 and 6 but not 4. The presence test looks for the digit of a version in this string.
struct PresenceRow {
  const char* name;
  const char* versions;
};
// One documented range of a version's block. The layout test compares rows with the code's entries
// by position, so the rows of a version must stand in the same order as the fields in its layout
// macro.
struct LayoutRow {
  int version;
  const char* name;  // empty for a reserved range
  int offset;
  int size;
};
// A reserved range whose last byte is included, unlike the offset and size of a layout row. The
// row {3, 526, 527} is the same range as the layout row with offset 526 and size 2.
struct ReservedRow {
  int version;
  int first;
  int last;
};

// Presence by version, as the record documentation tables it.
const PresenceRow kPresence[] = {
    {"productCode", "3456"},
    {"locationId", "3456"},
    {"hardwareVersion", "3456"},
    {"ktsVersion", "3456"},
    {"offsetAcc", "3456"},
    {"offsetGyr", "3456"},
    {"offsetMag", "3456"},
    {"rAcc", "3456"},
    {"rGyr", "3456"},
    {"rMag", "3456"},
    {"gainAcc", "3456"},
    {"gainGyr", "3456"},
    {"gainMag", "3456"},
    {"tempLinOffsetAcc", "3456"},
    {"tempLinOffsetGyr", "3456"},
    {"tempLinOffsetMag", "3456"},
    {"tempLinGainAcc", "3456"},
    {"tempLinGainGyr", "3456"},
    {"tempLinGainMag", "3456"},
    {"tempQuadOffsetGyr", "3456"},
    {"tempQuadGainGyr", "3456"},
    {"gyrOffsetAccDependency", "3456"},
    {"lastKnownLatLongAlt", "3456"},
    {"oneSigmaNoiseBaro", "3456"},
    {"gainBaro", "3456"},
    {"offsetBaro", "3456"},
    {"tempModelBaro", "3456"},
    {"testAndCalDate", "3456"},
    {"gyroBiasEstimation", "3456"},
    {"accRange", "3456"},
    {"gyrRange", "3456"},
    {"sdBarometer", "3456"},
    {"deviceId", "345"},
    {"factoryMode", "345"},
    {"sigmaNoiseMag", "345"},
    {"testPersonId", "345"},
    {"outputMode", "345"},
    {"outputSettings", "345"},
    {"samplePeriod", "345"},
    {"outputSkipFactor", "345"},
    {"headingOffset", "345"},
    {"hid", "345"},
    {"programSelection", "345"},
    {"gpsLeverArm", "356"},
    {"sigmaNoiseAcc", "34"},
    {"sigmaNoiseGyr", "34"},
    {"staticCalResiduals", "34"},
    {"syncInMode", "34"},
    {"syncInSkipFactor", "34"},
    {"syncInOffset", "34"},
    {"syncOutMode", "34"},
    {"syncOutSkipFactor", "34"},
    {"syncOutOffset", "34"},
    {"syncOutPulseWidth", "34"},
    {"objectAlignment", "34"},
    {"gravityMagnitude", "34"},
    {"sdVAcc", "34"},
    {"sdVGyr", "34"},
    {"sdVMag", "34"},
    {"deltaAccBias", "34"},
    {"deltaGyrBias", "34"},
    {"sdInitAccBias", "34"},
    {"sdInitGyrBias", "34"},
    {"fDynamicGyro", "34"},
    {"sdPosGps", "34"},
    {"sdVelGps", "34"},
    {"fusaScenario", "35"},
    {"errorMode", "35"},
    {"extendedOutputMode", "35"},
    {"baudrate", "35"},
    {"rs485AcknowledgeTransmissionDelay", "35"},
    {"magneticDeclination", "3"},
    {"hardwareRevisionRevision", "3"},
    {"ktsRevisionRevision", "3"},
    {"deviceSettingsFlags", "3"},
    {"processingFlags", "3"},
    {"lastKnownTicksPerSecond", "3"},
    {"stringOutputReportType", "3"},
    {"gpsPrintHardwareVersion", "3"},
    {"gpsConfigurationSettingsVersion", "3"},
    {"tempQuadOffsetAcc", "456"},
    {"tempQuadGainAcc", "456"},
    {"rawAccClip", "456"},
    {"rawGyrClip", "456"},
    {"rawMagClip", "456"},
    {"selfTest", "45"},
    {"magField", "4"},
    {"channellist", "4"},
    {"linkLostTime", "4"},
    {"relStatTime", "4"},
    {"masterEvalTime", "4"},
    {"relStatGood", "4"},
    {"noConnectAcks", "4"},
    {"maxScans", "4"},
    {"chargerEnable", "4"},
    {"usbMode", "4"},
    {"usbForceOff", "4"},
    {"bomVersion", "56"},
    {"busId", "56"},
    {"outputConfiguration", "56"},
    {"clockCorrectionTicks", "56"},
    {"optionFlags", "56"},
    {"gnssReceiver", "56"},
    {"gnssReceiverBaudrate", "56"},
    {"gnssReceiverInputRate", "56"},
    {"gnssReceiverOptions", "56"},
    {"syncSettings", "56"},
    {"whitelist", "56"},
    {"lastKnownDate", "56"},
    {"quatRotSensor", "56"},
    {"quatRotLocal", "56"},
    {"holonomicAxis", "56"},
    {"noiseDensityAcc", "56"},
    {"noiseDensityGyr", "56"},
    {"tempLinNoiseGyr", "56"},
    {"ndAcc", "56"},
    {"ndGyr", "56"},
    {"sdBiasTauAcc", "56"},
    {"sdBiasTauGyr", "56"},
    {"biasCoeffAcc", "56"},
    {"biasCoeffGyr", "56"},
    {"stMinAcc", "56"},
    {"stMaxAcc", "56"},
    {"stMinGyr", "56"},
    {"stMaxGyr", "56"},
    {"tempQuadOffsetMag", "56"},
    {"tempQuadGainMag", "56"},
    {"stMinMag", "56"},
    {"stMaxMag", "56"},
    {"sdMag", "56"},
    {"sdGpsPos", "56"},
    {"sdGpsVel", "56"},
    {"commInterfaceSel", "5"},
    {"stringOutputType", "5"},
    {"sdiFrequency", "5"},
    {"gnssPlatform", "5"},
    {"dataOutputDelay", "5"},
    {"fusaFrequency", "5"},
    {"controlInputFlags", "5"},
    {"estEngineFlags", "5"},
    {"rateOfTurnOffset", "5"},
    {"dynBoostGyr", "5"},
    {"dynBoostAcc", "5"},
    {"dynBoostGainGyr", "5"},
    {"dynBoostGainAcc", "5"},
    {"samplesAvgMag", "5"},
    {"startOfFreeSpexSpace", "6"},
    {"productVariant", "6"},
    {"serialNumber", "6"},
    {"manufacturerId", "6"},
    {"portConfig", "6"},
    {"canConfig", "6"},
    {"canOutputConfig", "6"},
    {"filterProfile", "6"},
    {"magDelay", "6"},
    {"stringOutputConfig", "6"},
};

// The layouts as documented: fields and reserved ranges, offset and size.
const LayoutRow kDocumentedLayout[] = {
    {3, "deviceId", 0, 4},
    {3, "productCode", 4, 20},
    {3, "locationId", 24, 2},
    {3, "hardwareVersion", 26, 2},
    {3, "ktsVersion", 28, 2},
    {3, "offsetAcc", 30, 18},
    {3, "offsetGyr", 48, 18},
    {3, "offsetMag", 66, 18},
    {3, "rAcc", 84, 54},
    {3, "rGyr", 138, 54},
    {3, "rMag", 192, 54},
    {3, "gainAcc", 246, 18},
    {3, "gainGyr", 264, 18},
    {3, "gainMag", 282, 18},
    {3, "tempLinOffsetAcc", 300, 18},
    {3, "tempLinOffsetGyr", 318, 18},
    {3, "tempLinOffsetMag", 336, 18},
    {3, "tempLinGainAcc", 354, 18},
    {3, "tempLinGainGyr", 372, 18},
    {3, "tempLinGainMag", 390, 18},
    {3, "tempQuadOffsetGyr", 408, 18},
    {3, "tempQuadGainGyr", 426, 18},
    {3, "gpsLeverArm", 444, 18},
    {3, "gyrOffsetAccDependency", 462, 54},
    {3, "factoryMode", 516, 2},
    {3, "magneticDeclination", 518, 6},
    {3, "hardwareRevisionRevision", 524, 1},
    {3, "ktsRevisionRevision", 525, 1},
    {3, "", 526, 2},
    {3, "lastKnownLatLongAlt", 528, 18},
    {3, "", 546, 120},
    {3, "oneSigmaNoiseBaro", 666, 6},
    {3, "gainBaro", 672, 6},
    {3, "offsetBaro", 678, 6},
    {3, "tempModelBaro", 684, 6},
    {3, "sigmaNoiseAcc", 690, 18},
    {3, "sigmaNoiseGyr", 708, 18},
    {3, "sigmaNoiseMag", 726, 18},
    {3, "staticCalResiduals", 744, 18},
    {3, "testAndCalDate", 762, 2},
    {3, "testPersonId", 764, 2},
    {3, "outputMode", 766, 2},
    {3, "outputSettings", 768, 4},
    {3, "fusaScenario", 772, 2},
    {3, "deviceSettingsFlags", 774, 2},
    {3, "samplePeriod", 776, 2},
    {3, "errorMode", 778, 2},
    {3, "extendedOutputMode", 780, 2},
    {3, "outputSkipFactor", 782, 2},
    {3, "syncInMode", 784, 2},
    {3, "syncInSkipFactor", 786, 2},
    {3, "syncInOffset", 788, 4},
    {3, "syncOutMode", 792, 2},
    {3, "syncOutSkipFactor", 794, 2},
    {3, "syncOutOffset", 796, 4},
    {3, "syncOutPulseWidth", 800, 4},
    {3, "baudrate", 804, 2},
    {3, "", 806, 2},
    {3, "processingFlags", 808, 2},
    {3, "objectAlignment", 810, 54},
    {3, "headingOffset", 864, 6},
    {3, "gyroBiasEstimation", 870, 18},
    {3, "", 888, 84},
    {3, "lastKnownTicksPerSecond", 972, 4},
    {3, "", 976, 2},
    {3, "gravityMagnitude", 978, 6},
    {3, "rs485AcknowledgeTransmissionDelay", 984, 2},
    {3, "stringOutputReportType", 986, 2},
    {3, "hid", 988, 4},
    {3, "gpsPrintHardwareVersion", 992, 2},
    {3, "gpsConfigurationSettingsVersion", 994, 2},
    {3, "", 996, 60},
    {3, "accRange", 1056, 6},
    {3, "gyrRange", 1062, 6},
    {3, "sdVAcc", 1068, 6},
    {3, "sdVGyr", 1074, 6},
    {3, "sdVMag", 1080, 6},
    {3, "deltaAccBias", 1086, 6},
    {3, "deltaGyrBias", 1092, 6},
    {3, "sdInitAccBias", 1098, 6},
    {3, "sdInitGyrBias", 1104, 6},
    {3, "fDynamicGyro", 1110, 6},
    {3, "", 1116, 60},
    {3, "sdBarometer", 1176, 6},
    {3, "sdPosGps", 1182, 12},
    {3, "sdVelGps", 1194, 12},
    {3, "", 1206, 113},
    {3, "programSelection", 1319, 1},
    {4, "deviceId", 0, 4},
    {4, "productCode", 4, 20},
    {4, "locationId", 24, 2},
    {4, "hardwareVersion", 26, 2},
    {4, "ktsVersion", 28, 2},
    {4, "offsetAcc", 30, 18},
    {4, "offsetGyr", 48, 18},
    {4, "offsetMag", 66, 18},
    {4, "rAcc", 84, 54},
    {4, "rGyr", 138, 54},
    {4, "rMag", 192, 54},
    {4, "gainAcc", 246, 18},
    {4, "gainGyr", 264, 18},
    {4, "gainMag", 282, 18},
    {4, "tempLinOffsetAcc", 300, 18},
    {4, "tempLinOffsetGyr", 318, 18},
    {4, "tempLinOffsetMag", 336, 18},
    {4, "tempLinGainAcc", 354, 18},
    {4, "tempLinGainGyr", 372, 18},
    {4, "tempLinGainMag", 390, 18},
    {4, "tempQuadOffsetAcc", 408, 18},
    {4, "tempQuadOffsetGyr", 426, 18},
    {4, "tempQuadGainAcc", 444, 18},
    {4, "tempQuadGainGyr", 462, 18},
    {4, "", 480, 48},
    {4, "gyrOffsetAccDependency", 528, 54},
    {4, "oneSigmaNoiseBaro", 582, 6},
    {4, "gainBaro", 588, 6},
    {4, "offsetBaro", 594, 6},
    {4, "tempModelBaro", 600, 6},
    {4, "sigmaNoiseAcc", 606, 18},
    {4, "sigmaNoiseGyr", 624, 18},
    {4, "sigmaNoiseMag", 642, 18},
    {4, "staticCalResiduals", 660, 18},
    {4, "testAndCalDate", 678, 2},
    {4, "testPersonId", 680, 2},
    {4, "outputMode", 682, 2},
    {4, "outputSettings", 684, 4},
    {4, "factoryMode", 688, 2},
    {4, "samplePeriod", 690, 2},
    {4, "outputSkipFactor", 692, 2},
    {4, "gyroBiasEstimation", 694, 18},
    {4, "selfTest", 712, 2},
    {4, "hid", 714, 4},
    {4, "", 718, 38},
    {4, "lastKnownLatLongAlt", 756, 18},
    {4, "magField", 774, 18},
    {4, "gravityMagnitude", 792, 6},
    {4, "headingOffset", 798, 6},
    {4, "objectAlignment", 804, 54},
    {4, "", 858, 36},
    {4, "syncInMode", 894, 2},
    {4, "syncInSkipFactor", 896, 2},
    {4, "syncInOffset", 898, 4},
    {4, "syncOutMode", 902, 2},
    {4, "syncOutSkipFactor", 904, 2},
    {4, "syncOutOffset", 906, 4},
    {4, "syncOutPulseWidth", 910, 4},
    {4, "channellist", 914, 4},
    {4, "linkLostTime", 918, 2},
    {4, "relStatTime", 920, 2},
    {4, "masterEvalTime", 922, 2},
    {4, "relStatGood", 924, 1},
    {4, "noConnectAcks", 925, 1},
    {4, "maxScans", 926, 1},
    {4, "chargerEnable", 927, 1},
    {4, "usbMode", 928, 1},
    {4, "usbForceOff", 929, 1},
    {4, "", 930, 126},
    {4, "accRange", 1056, 6},
    {4, "gyrRange", 1062, 6},
    {4, "sdVAcc", 1068, 6},
    {4, "sdVGyr", 1074, 6},
    {4, "sdVMag", 1080, 6},
    {4, "deltaAccBias", 1086, 6},
    {4, "deltaGyrBias", 1092, 6},
    {4, "sdInitAccBias", 1098, 6},
    {4, "sdInitGyrBias", 1104, 6},
    {4, "fDynamicGyro", 1110, 6},
    {4, "rawAccClip", 1116, 2},
    {4, "rawGyrClip", 1118, 2},
    {4, "rawMagClip", 1120, 2},
    {4, "", 1122, 54},
    {4, "sdBarometer", 1176, 6},
    {4, "sdPosGps", 1182, 12},
    {4, "sdVelGps", 1194, 12},
    {4, "", 1206, 113},
    {4, "programSelection", 1319, 1},
    {5, "deviceId", 0, 4},
    {5, "productCode", 4, 20},
    {5, "locationId", 24, 2},
    {5, "hardwareVersion", 26, 2},
    {5, "ktsVersion", 28, 2},
    {5, "hid", 30, 4},
    {5, "bomVersion", 34, 2},
    {5, "busId", 36, 1},
    {5, "", 37, 13},
    {5, "outputMode", 50, 2},
    {5, "errorMode", 52, 2},
    {5, "headingOffset", 54, 4},
    {5, "outputSettings", 58, 4},
    {5, "factoryMode", 62, 2},
    {5, "samplePeriod", 64, 2},
    {5, "extendedOutputMode", 66, 2},
    {5, "outputSkipFactor", 68, 2},
    {5, "commInterfaceSel", 70, 2},
    {5, "outputConfiguration", 72, 128},
    {5, "clockCorrectionTicks", 200, 4},
    {5, "rs485AcknowledgeTransmissionDelay", 204, 2},
    {5, "stringOutputType", 206, 2},
    {5, "baudrate", 208, 2},
    {5, "sdiFrequency", 210, 2},
    {5, "optionFlags", 212, 4},
    {5, "gnssPlatform", 216, 2},
    {5, "dataOutputDelay", 218, 2},
    {5, "gnssReceiver", 220, 2},
    {5, "gnssReceiverBaudrate", 222, 2},
    {5, "gnssReceiverInputRate", 224, 2},
    {5, "gnssReceiverOptions", 226, 4},
    {5, "", 230, 12},
    {5, "fusaFrequency", 242, 2},
    {5, "fusaScenario", 244, 2},
    {5, "gyroBiasEstimation", 246, 12},
    {5, "", 258, 14},
    {5, "controlInputFlags", 272, 2},
    {5, "estEngineFlags", 274, 2},
    {5, "", 276, 4},
    {5, "selfTest", 280, 2},
    {5, "", 282, 6},
    {5, "testAndCalDate", 288, 2},
    {5, "testPersonId", 290, 2},
    {5, "", 292, 16},
    {5, "syncSettings", 308, 120},
    {5, "whitelist", 428, 32},
    {5, "", 460, 126},
    {5, "lastKnownDate", 586, 2},
    {5, "lastKnownLatLongAlt", 588, 24},
    {5, "quatRotSensor", 612, 16},
    {5, "quatRotLocal", 628, 16},
    {5, "gpsLeverArm", 644, 12},
    {5, "holonomicAxis", 656, 12},
    {5, "", 668, 8},
    {5, "offsetAcc", 676, 12},
    {5, "offsetGyr", 688, 12},
    {5, "rAcc", 700, 36},
    {5, "rGyr", 736, 36},
    {5, "gainAcc", 772, 12},
    {5, "gainGyr", 784, 12},
    {5, "tempLinOffsetAcc", 796, 12},
    {5, "tempLinOffsetGyr", 808, 12},
    {5, "tempLinGainAcc", 820, 12},
    {5, "tempLinGainGyr", 832, 12},
    {5, "tempQuadOffsetAcc", 844, 12},
    {5, "tempQuadOffsetGyr", 856, 12},
    {5, "tempQuadGainAcc", 868, 12},
    {5, "tempQuadGainGyr", 880, 12},
    {5, "gyrOffsetAccDependency", 892, 36},
    {5, "noiseDensityAcc", 928, 12},
    {5, "noiseDensityGyr", 940, 12},
    {5, "tempLinNoiseGyr", 952, 4},
    {5, "rateOfTurnOffset", 956, 12},
    {5, "accRange", 968, 4},
    {5, "gyrRange", 972, 4},
    {5, "ndAcc", 976, 12},
    {5, "ndGyr", 988, 12},
    {5, "sdBiasTauAcc", 1000, 12},
    {5, "sdBiasTauGyr", 1012, 12},
    {5, "biasCoeffAcc", 1024, 12},
    {5, "biasCoeffGyr", 1036, 12},
    {5, "dynBoostGyr", 1048, 4},
    {5, "dynBoostAcc", 1052, 4},
    {5, "dynBoostGainGyr", 1056, 4},
    {5, "dynBoostGainAcc", 1060, 4},
    {5, "stMinAcc", 1064, 2},
    {5, "stMaxAcc", 1066, 2},
    {5, "stMinGyr", 1068, 2},
    {5, "stMaxGyr", 1070, 2},
    {5, "rawAccClip", 1072, 2},
    {5, "rawGyrClip", 1074, 2},
    {5, "", 1076, 16},
    {5, "offsetMag", 1092, 12},
    {5, "rMag", 1104, 36},
    {5, "gainMag", 1140, 12},
    {5, "tempLinOffsetMag", 1152, 12},
    {5, "tempLinGainMag", 1164, 12},
    {5, "tempQuadOffsetMag", 1176, 12},
    {5, "tempQuadGainMag", 1188, 12},
    {5, "sigmaNoiseMag", 1200, 12},
    {5, "samplesAvgMag", 1212, 2},
    {5, "", 1214, 8},
    {5, "stMinMag", 1222, 2},
    {5, "stMaxMag", 1224, 2},
    {5, "rawMagClip", 1226, 2},
    {5, "sdMag", 1228, 12},
    {5, "", 1240, 8},
    {5, "oneSigmaNoiseBaro", 1248, 4},
    {5, "gainBaro", 1252, 4},
    {5, "offsetBaro", 1256, 4},
    {5, "tempModelBaro", 1260, 4},
    {5, "", 1264, 8},
    {5, "sdBarometer", 1272, 4},
    {5, "sdGpsPos", 1276, 8},
    {5, "sdGpsVel", 1284, 8},
    {5, "", 1292, 27},
    {5, "programSelection", 1319, 1},
    {6, "startOfFreeSpexSpace", 0, 2},
    {6, "", 2, 2},
    {6, "productCode", 4, 20},
    {6, "productVariant", 24, 4},
    {6, "ktsVersion", 28, 2},
    {6, "locationId", 30, 2},
    {6, "serialNumber", 32, 8},
    {6, "bomVersion", 40, 2},
    {6, "hardwareVersion", 42, 2},
    {6, "manufacturerId", 44, 16},
    {6, "busId", 60, 1},
    {6, "", 61, 3},
    {6, "outputConfiguration", 64, 128},
    {6, "clockCorrectionTicks", 192, 4},
    {6, "", 196, 2},
    {6, "optionFlags", 198, 4},
    {6, "gnssReceiver", 202, 2},
    {6, "gnssReceiverBaudrate", 204, 2},
    {6, "gnssReceiverInputRate", 206, 2},
    {6, "gnssReceiverOptions", 208, 4},
    {6, "gyroBiasEstimation", 212, 12},
    {6, "testAndCalDate", 224, 2},
    {6, "syncSettings", 226, 120},
    {6, "whitelist", 346, 32},
    {6, "lastKnownDate", 378, 2},
    {6, "lastKnownLatLongAlt", 380, 24},
    {6, "quatRotSensor", 404, 16},
    {6, "quatRotLocal", 420, 16},
    {6, "gpsLeverArm", 436, 12},
    {6, "holonomicAxis", 448, 12},
    {6, "offsetAcc", 460, 12},
    {6, "offsetGyr", 472, 12},
    {6, "rAcc", 484, 36},
    {6, "rGyr", 520, 36},
    {6, "gainAcc", 556, 12},
    {6, "gainGyr", 568, 12},
    {6, "tempLinOffsetAcc", 580, 12},
    {6, "tempLinOffsetGyr", 592, 12},
    {6, "tempLinGainAcc", 604, 12},
    {6, "tempLinGainGyr", 616, 12},
    {6, "tempQuadOffsetAcc", 628, 12},
    {6, "tempQuadOffsetGyr", 640, 12},
    {6, "tempQuadGainAcc", 652, 12},
    {6, "tempQuadGainGyr", 664, 12},
    {6, "gyrOffsetAccDependency", 676, 36},
    {6, "noiseDensityAcc", 712, 12},
    {6, "noiseDensityGyr", 724, 12},
    {6, "tempLinNoiseGyr", 736, 4},
    {6, "accRange", 740, 4},
    {6, "gyrRange", 744, 4},
    {6, "ndAcc", 748, 12},
    {6, "ndGyr", 760, 12},
    {6, "sdBiasTauAcc", 772, 12},
    {6, "sdBiasTauGyr", 784, 12},
    {6, "biasCoeffAcc", 796, 12},
    {6, "biasCoeffGyr", 808, 12},
    {6, "stMinAcc", 820, 2},
    {6, "stMaxAcc", 822, 2},
    {6, "stMinGyr", 824, 2},
    {6, "stMaxGyr", 826, 2},
    {6, "rawAccClip", 828, 2},
    {6, "rawGyrClip", 830, 2},
    {6, "offsetMag", 832, 12},
    {6, "rMag", 844, 36},
    {6, "gainMag", 880, 12},
    {6, "tempLinOffsetMag", 892, 12},
    {6, "tempLinGainMag", 904, 12},
    {6, "tempQuadOffsetMag", 916, 12},
    {6, "tempQuadGainMag", 928, 12},
    {6, "stMinMag", 940, 2},
    {6, "stMaxMag", 942, 2},
    {6, "rawMagClip", 944, 2},
    {6, "sdMag", 946, 12},
    {6, "oneSigmaNoiseBaro", 958, 4},
    {6, "gainBaro", 962, 4},
    {6, "offsetBaro", 966, 4},
    {6, "tempModelBaro", 970, 4},
    {6, "sdBarometer", 974, 4},
    {6, "sdGpsPos", 978, 8},
    {6, "sdGpsVel", 986, 8},
    {6, "portConfig", 994, 16},
    {6, "canConfig", 1010, 4},
    {6, "canOutputConfig", 1014, 96},
    {6, "filterProfile", 1110, 62},
    {6, "magDelay", 1172, 4},
    {6, "stringOutputConfig", 1176, 8},
    {6, "", 1184, 136},
};

// The reserved ranges as listed apart from the tables (first and last byte).
const ReservedRow kDocumentedReserved[] = {
    {3, 526, 527}, {3, 546, 665}, {3, 806, 807}, {3, 888, 971}, {3, 976, 977}, {3, 996, 1055}, {3, 1116, 1175}, {3, 1206, 1318},
    {4, 480, 527}, {4, 718, 755}, {4, 858, 893}, {4, 930, 1055}, {4, 1122, 1175}, {4, 1206, 1318},
    {5, 37, 49}, {5, 230, 241}, {5, 258, 271}, {5, 276, 279}, {5, 282, 287}, {5, 292, 307}, {5, 460, 585}, {5, 668, 675}, {5, 1076, 1091}, {5, 1214, 1221}, {5, 1240, 1247}, {5, 1264, 1271}, {5, 1292, 1318},
    {6, 2, 3}, {6, 61, 63}, {6, 196, 197}, {6, 1184, 1319},
};

// Expands the layout macro of a version with an entry macro, which gives one name, offset and size
// per field in macro order. The list therefore follows the code's own layout, not the tables
// above. A version other than 3, 4 or 5 gives the layout of version 6.
std::vector<LayoutEntry> codeLayout(int version) {
  switch (version) {
    case 3: return {ZV_SPEX3_LAYOUT(SPEXTEST_LAYOUT_ENTRY)};
    case 4: return {ZV_SPEX4_LAYOUT(SPEXTEST_LAYOUT_ENTRY)};
    case 5: return {ZV_SPEX5_LAYOUT(SPEXTEST_LAYOUT_ENTRY)};
    default: return {ZV_SPEX6_LAYOUT(SPEXTEST_LAYOUT_ENTRY)};
  }
}

// Returns the concrete record behind the base pointer, so the loops over versions use it through
// the common interface alone. The caller owns it. As in codeLayout, version 6 is the default case,
// so a new version needs its own case in both functions.
std::unique_ptr<Spex> makeRecord(int version) {
  switch (version) {
    case 3: return std::unique_ptr<Spex>(new Spex3);
    case 4: return std::unique_ptr<Spex>(new Spex4);
    case 5: return std::unique_ptr<Spex>(new Spex5);
    default: return std::unique_ptr<Spex>(new Spex6);
  }
}

// The loops over versions run through this list. A version added here also needs rows in the
// tables and entries in the maps of field counts and version words, because their at() calls throw
// for a missing key.
const int kVersions[] = {3, 4, 5, 6};

// ---- Scrambling ----------------------------------------------------------------------

Block randomBytes(std::mt19937& rng, int n) {
  Block b(n);
  // Each draw is cut down to its low byte. The generator is passed by reference, so successive
  // calls within a test continue one sequence.
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// The coder XORs each byte with a table byte chosen by its position plus the start, modulo 213.
// The test checks the period, the exact table positions, that a second pass undoes the first, and
// the limits for length and start.
TEST(SpexCodeTest, KeyStreamPositionsAndInvolution) {
  std::mt19937 rng(1);
  const Block in = randomBytes(rng, 700);
  Block a(700), b(700);
  Spex::codeSpex(in.data(), a.data(), 700, 0);
  // 213 and 426 are one and two whole periods, so both must give the same bytes as start 0.
  Spex::codeSpex(in.data(), b.data(), 700, 213);
  EXPECT_EQ(a, b);
  Spex::codeSpex(in.data(), b.data(), 700, 426);
  EXPECT_EQ(a, b);
  // Start 300 is start 87: byte i is keyed with table[(87 + i) mod 213].
  Spex::codeSpex(in.data(), b.data(), 700, 300);
  // With this start, byte 125 uses table position 212 and byte 126 wraps around to position 0.
  for (int i = 0; i < 700; ++i)
    ASSERT_EQ(b[i], in[i] ^ zorvek::spexDecodeString[(87 + i) % 213]) << i;
  // Only the first 213 bytes of the table are the key.
  EXPECT_EQ(a[213], in[213] ^ zorvek::spexDecodeString[0]);
  // Twice restores, also in place.
  Block c = in;
  // Source and target may be the same buffer because each output byte depends only on the input
  // byte at its own position. The check against the original in between rules out a coder that
  // does nothing, which would also pass the round trip.
  Spex::codeSpex(c.data(), c.data(), 700, 5);
  EXPECT_NE(c, in);
  Spex::codeSpex(c.data(), c.data(), 700, 5);
  EXPECT_EQ(c, in);
  // Nothing for lengths of 0 or less.
  Block d = in;
  // d starts as a copy of the input, so it still equals the input only if neither call wrote a
  // changed byte.
  Spex::codeSpex(in.data(), d.data(), 0, 0);
  Spex::codeSpex(in.data(), d.data(), -4, 0);
  EXPECT_EQ(d, in);
  // A negative start stays inside the table.
  Spex::codeSpex(in.data(), d.data(), 700, -1);
  // -1 must count as 212, the last key position, so the second byte uses position 0. The C++
  // remainder of -1 by 213 is -1, which would index before the table unless it is corrected.
  Spex::codeSpex(in.data(), b.data(), 700, 212);
  EXPECT_EQ(d, b);
}

// codeSpex32 must give the same bytes as codeSpex for each pairing of length and start, so callers
// can swap one for the other.
TEST(SpexCodeTest, WordCoderMatchesByteCoder) {
  std::mt19937 rng(2);
  const Block in = randomBytes(rng, 1400);
  // The first six lengths are multiples of 4. The others leave a tail of 1 or 3 bytes, such as
  // 1319 = 4 * 329 + 3, which must be coded as well and without touching the byte after it.
  for (int length : {0, 4, 8, 212, 216, 1320, 1, 3, 7, 1319}) {
    // The starts near 213 make the key wrap within a word: from 210 the first word needs positions
    // 210, 211, 212 and 0. 500 lies beyond two periods and stands for 74.
    for (int start : {0, 1, 210, 212, 213, 500}) {
      SCOPED_TRACE(testing::Message() << length << " from " << start);
      // Both buffers are filled with the same value and compared over all 1400 bytes, so a write
      // before the first or after the last coded byte shows up as a difference.
      Block a(1400, 0xEE), b(1400, 0xEE);
      // Odd addresses: the words need not be aligned.
      Spex::codeSpex(in.data() + 1, a.data() + 1, length, start);
      Spex::codeSpex32(in.data() + 1, b.data() + 1, length, start);
      EXPECT_EQ(a, b);
    }
  }
}

// ---- Dates ---------------------------------------------------------------------------

struct MonthStart {
  // The serial number of one day and its date, from which the later days of the same month are
  // counted.
  int serial, day, month, year;
};
// The scan in the next test only moves forward, so these rows must be in ascending order of
// serial, and the first one must cover serial 0.
const MonthStart kMonthStarts[] = {
#include "reference/spex_dates.inc"
};

// Walks through every value an unsigned short can hold, converts it to a date, compares that with
// the reference and converts it back.
TEST(SpexDateTest, EverySerialMatchesTheReferenceCalendarAndRoundTrips) {
  // Index of the month start in force. It stays valid from one serial to the next because both
  // sequences ascend, so the table is passed through only once.
  size_t entry = 0;
  for (int serial = 0; serial <= 65535; ++serial) {
    const size_t count = sizeof kMonthStarts / sizeof kMonthStarts[0];
    while (entry + 1 < count && kMonthStarts[entry + 1].serial <= serial) ++entry;
    const MonthStart& m = kMonthStarts[entry];
    unsigned char day = 0, month = 0;
    unsigned short year = 0;
    convertExcelSerialDateToDMY(static_cast<unsigned short>(serial), day, month, year);
    // The expected day is the month start's day plus the days since then. With 1 February 1900 at
    // serial 32, serial 59 gives 1 + 27 = 28.
    if (day != m.day + (serial - m.serial) || month != m.month || year != m.year) {
      // FAIL leaves the test at the first wrong serial, so one error does not produce thousands of
      // messages. The int casts print day and month as numbers, where an unsigned char would print
      // as a character.
      FAIL() << "serial " << serial << " gave " << int(day) << "." << int(month) << "." << year;
    }
    const int back = convertDMYToExcelSerialDate(day, month, year);
    if (back != serial) FAIL() << "serial " << serial << " came back as " << back;
  }
}

TEST(SpexDateTest, NamedDays) {
  // The edges of the range and of the calendar. Excel serials count a 29 February 1900, which the
  // Gregorian calendar does not have, so 60 is that day and 61 is 1 March. Serial 0 falls on the
  // last day of 1899, and 65535 is the largest value that fits the type.
  struct Case {
    int serial, day, month, year;
  } cases[] = {{1, 1, 1, 1900},  {59, 28, 2, 1900},    {60, 29, 2, 1900}, {61, 1, 3, 1900},
               {36526, 1, 1, 2000}, {0, 31, 12, 1899}, {65535, 4, 6, 2079}, {36585, 29, 2, 2000}};
  for (const Case& c : cases) {
    unsigned char day, month;
    unsigned short year;
    convertExcelSerialDateToDMY(static_cast<unsigned short>(c.serial), day, month, year);
    EXPECT_EQ(int(day), c.day) << c.serial;
    EXPECT_EQ(int(month), c.month) << c.serial;
    EXPECT_EQ(int(year), c.year) << c.serial;
    EXPECT_EQ(convertDMYToExcelSerialDate(static_cast<unsigned char>(c.day),
                                          static_cast<unsigned char>(c.month),
                                          static_cast<unsigned short>(c.year)),
              c.serial);
  }
}

// ---- The record of no version ----------------------------------------------------------

TEST(SpexBaseTest, EveryFieldIsAbsentWithItsDefault) {
  // The base class can be used on its own and has no block, so its accessors must cope with a null
  // data pointer.
  Spex s;
  EXPECT_EQ(s.pointerToData(), nullptr);
  EXPECT_EQ(static_cast<const Spex&>(s).pointerToData(), nullptr);
  EXPECT_EQ(s.dataSize(), 0);
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The return value is the number of bytes, here 0, whether a target is given or not. The buffer
  // must keep its contents.
  EXPECT_EQ(s.getEncryptedSpexData(buffer), 0);
  EXPECT_EQ(s.getEncryptedSpexData(nullptr), 0);
  EXPECT_EQ(bytes({1, 2, 3, 4, 5, 6, 7, 8}), Block(buffer, buffer + 8));
  // Loading into a record without a block is ignored: the size stays 0 although 8 bytes were
  // offered.
  s.initializeFromBuffer(buffer, 8, true);
  EXPECT_EQ(s.dataSize(), 0);
  // Guards the loop below, which would pass without checking anything if the catalogue were empty.
  // The presence table must have the same number of names.
  ASSERT_EQ(catalogue().size(), 156u);
  for (const FieldOps& f : catalogue()) {
    EXPECT_FALSE(f.has(s)) << f.name;
    // Setting an absent field must have no effect, so the getter still has to return the default
    // afterwards.
    f.setSample(s);
    EXPECT_TRUE(f.isDefault(s)) << f.name;
  }
}

// ---- Layouts and presence over all versions ---------------------------------------------

TEST(SpexLayoutTest, CodeLayoutsMatchTheDocumentedOffsetsAndSizes) {
  // The number of fields per version, written out separately so that a field missing from both the
  // table and the macro is still noticed.
  const std::map<int, size_t> fieldCounts = {{3, 80}, {4, 82}, {5, 104}, {6, 83}};
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    std::vector<LayoutEntry> documented;
    // Rows with an empty name are reserved ranges. The macros have no entries for them, so they
    // are left out to keep the two lists parallel.
    for (const LayoutRow& row : kDocumentedLayout)
      if (row.version == v && row.name[0]) documented.push_back({row.name, row.offset, row.size});
    const std::vector<LayoutEntry> code = codeLayout(v);
    EXPECT_EQ(code.size(), fieldCounts.at(v));
    // This one has to be an ASSERT, because the loop indexes both lists with the same i and would
    // run past the end of the shorter one.
    ASSERT_EQ(code.size(), documented.size());
    for (size_t i = 0; i < code.size(); ++i) {
      EXPECT_EQ(code[i].name, documented[i].name);
      EXPECT_EQ(code[i].offset, documented[i].offset) << code[i].name;
      EXPECT_EQ(code[i].size, documented[i].size) << code[i].name;
    }
  }
}

// Fields and reserved ranges together must cover the block from byte 0 to its end without a gap or
// an overlap. A wrong offset or size then shows up even if the table repeats the same mistake.
TEST(SpexLayoutTest, FieldsAndReservedRangesTileTheBlock) {
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    std::vector<std::pair<int, int>> ranges;  // [first, end)
    for (const LayoutEntry& e : codeLayout(v)) ranges.push_back({e.offset, e.offset + e.size});
    // The end is exclusive here, hence the + 1: the reserved bytes 526 to 527 become [526, 528),
    // which meets the next field at 528.
    for (const ReservedRow& r : kDocumentedReserved)
      if (r.version == v) ranges.push_back({r.first, r.last + 1});
    // The reserved ranges were appended after the fields, so they have to be sorted into place
    // before neighbours can be compared.
    std::sort(ranges.begin(), ranges.end());
    int next = 0;
    // next is the end of the range before. A start above it is a gap and a start below it is an
    // overlap. It then moves to the end of the current range, so one misplaced range does not make
    // all the later ones fail.
    for (const auto& r : ranges) {
      EXPECT_EQ(r.first, next) << "gap or overlap at " << next;
      next = r.second;
    }
    EXPECT_EQ(next, Spex::kBlockSize);
    // The documented tables say the same about their reserved rows.
    std::set<std::pair<int, int>> tableReserved, listedReserved;
    // Back to an inclusive last byte, the form of the separate list: offset 526 with size 2 gives
    // {526, 527}.
    for (const LayoutRow& row : kDocumentedLayout)
      if (row.version == v && !row.name[0]) tableReserved.insert({row.offset, row.offset + row.size - 1});
    for (const ReservedRow& r : kDocumentedReserved)
      if (r.version == v) listedReserved.insert({r.first, r.last});
    if (v == 6) listedReserved.erase({1184, 1319});  // listed apart, tabled as 1184 + 136
    if (v == 6) tableReserved.erase({1184, 1319});
    EXPECT_EQ(tableReserved, listedReserved);
  }
}

// Three sources must agree on whether a version has a field: the presence table, the layout macro
// and the record's own answer at run time.
TEST(SpexLayoutTest, PresenceFollowsTheVersionTableAndTheLayouts) {
  std::map<std::string, std::string> documented;
  for (const PresenceRow& row : kPresence) documented[row.name] = row.versions;
  // The map merges rows with the same name, so a duplicate would make the count fall short here.
  ASSERT_EQ(documented.size(), 156u);
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    std::set<std::string> inLayout;
    for (const LayoutEntry& e : codeLayout(v)) inLayout.insert(e.name);
    const std::unique_ptr<Spex> record = makeRecord(v);
    int present = 0;
    for (const FieldOps& f : catalogue()) {
      // The version becomes a digit to search for: 5 gives '5', which is found in "345" but not in
      // "34". at() throws for a catalogue name without a table row, which fails the test instead
      // of passing it as absent.
      const bool want = documented.at(f.name).find(char('0' + v)) != std::string::npos;
      EXPECT_EQ(f.has(*record), want) << f.name;
      EXPECT_EQ(inLayout.count(f.name) == 1, want) << f.name;
      present += f.has(*record);
    }
    // The loop sees only catalogue names. Comparing the counts also catches a layout field that
    // the catalogue does not have.
    EXPECT_EQ(present, static_cast<int>(inLayout.size()));
  }
}

TEST(SpexLayoutTest, AbsentFieldsGiveDefaultsAndWriteNothing) {
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    const std::unique_ptr<Spex> record = makeRecord(v);
    // The block is filled before the checks, so a getter for an absent field that read some bytes
    // of it, or a setter that wrote there, could be noticed.
    fillPattern(*record, v);
    const Block before = blockOf(*record);
    for (const FieldOps& f : catalogue()) {
      if (f.has(*record)) continue;
      // Checked before and after the setter: the default must come from the missing field itself,
      // and the sample value must not be kept anywhere. The comparison after the loop shows that
      // none of the setters touched the block.
      EXPECT_TRUE(f.isDefault(*record)) << f.name;
      f.setSample(*record);
      EXPECT_TRUE(f.isDefault(*record)) << f.name;
    }
    EXPECT_EQ(blockOf(*record), before);
  }
}

// Sets one field at a time and compares the whole block before and after. This ties each setter to
// the offset and size in the layout, which the layout comparison alone cannot do.
TEST(SpexLayoutTest, PresentFieldsWriteOnlyTheirBytesAndReadBack) {
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    std::map<std::string, LayoutEntry> layout;
    for (const LayoutEntry& e : codeLayout(v)) layout[e.name] = e;
    for (const FieldOps& f : catalogue()) {
      // A fresh record for each field, so that bytes written by an earlier setter cannot hide or
      // cause a difference.
      const std::unique_ptr<Spex> record = makeRecord(v);
      if (!f.has(*record)) continue;
      fillPattern(*record, v + 17);
      const Block before = blockOf(*record);
      f.setSample(*record);
      EXPECT_TRUE(f.isSample(*record)) << f.name;
      const Block after = blockOf(*record);
      const LayoutEntry& e = layout.at(f.name);
      for (int i = 0; i < Spex::kBlockSize; ++i) {
        // Bytes inside the field may change. Everything outside it has to be as before,
        // neighbouring reserved bytes included.
        if (i >= e.offset && i < e.offset + e.size) continue;
        if (after[i] != before[i]) {
          // ADD_FAILURE with a break reports the first stray byte of a field and then goes on to
          // the next field, where FAIL would end the test.
          ADD_FAILURE() << f.name << " changed byte " << i;
          break;
        }
      }
      // The field's own bytes must differ from the filled pattern. This proves that the setter
      // wrote at the documented place, and it needs samples whose bytes differ from that pattern.
      EXPECT_NE(slice(*record, e.offset, e.size), Block(before.begin() + e.offset, before.begin() + e.offset + e.size)) << f.name;
    }
  }
}

// Follows one record per version from construction through an oversized load to saving, then gives
// a second record invalid input.
TEST(SpexRecordTest, NewRecordsAndLoading) {
  // The high byte is the version and the low byte a revision, which is 1 for version 5 and 0 for
  // the others.
  const std::map<int, int> versionWords = {{3, 0x0300}, {4, 0x0400}, {5, 0x0501}, {6, 0x0600}};
  std::mt19937 rng(3);
  for (int v : kVersions) {
    SCOPED_TRACE(v);
    std::unique_ptr<Spex> r = makeRecord(v);
    EXPECT_EQ(r->dataSize(), 1320);
    EXPECT_EQ(r->ktsVersion(), versionWords.at(v));
    Block want(1320, 0);
    // The version word is stored low byte first at offset 28, the same place in each of the four
    // layouts. For version 5, bytes 28 and 29 are 1 and 5, and the rest of a new block is zero.
    want[28] = static_cast<unsigned char>(versionWords.at(v) & 0xFF);
    want[29] = static_cast<unsigned char>(v);
    EXPECT_EQ(blockOf(*r), want);
    for (const FieldOps& f : catalogue()) {
      // Every other present field reads as zero bytes do.
      if (f.has(*r) && std::string_view(f.name) != "ktsVersion") {
        EXPECT_TRUE(f.isBlank(*r)) << f.name;
      }
    }

    // Sizes are limited to 0..1320; decode unscrambles what was loaded.
    const Block plain = randomBytes(rng, 1400);
    Block scrambled(1400);
    // Only the first 1320 bytes are scrambled, because the record must ignore the 80 bytes after
    // them.
    Spex::codeSpex(plain.data(), scrambled.data(), 1320, 0);
    r->initializeFromBuffer(scrambled.data(), 1400, true);
    EXPECT_EQ(r->dataSize(), 1320);
    EXPECT_EQ(blockOf(*r), Block(plain.begin(), plain.begin() + 1320));
    Block out(1320);
    // A null target only asks for the number of bytes needed and writes nothing.
    EXPECT_EQ(r->getEncryptedSpexData(nullptr), 1320);
    EXPECT_EQ(r->getEncryptedSpexData(out.data()), 1320);
    // Saving applies the same key stream again, so a loaded block comes out exactly as it went in.
    // The scrambling goes into the target buffer and leaves the record's own block plain.
    EXPECT_EQ(out, Block(scrambled.begin(), scrambled.begin() + 1320));
    EXPECT_EQ(blockOf(*r), Block(plain.begin(), plain.begin() + 1320));  // stays plain

    std::unique_ptr<Spex> fresh = makeRecord(v);
    // A negative size counts as 0, and a null source gives size 0 whatever length is passed.
    // Neither call may disturb the block, so the version word written at construction is still
    // there at the end.
    fresh->initializeFromBuffer(plain.data(), -5, false);
    EXPECT_EQ(fresh->dataSize(), 0);
    fresh->initializeFromBuffer(nullptr, 100, true);
    EXPECT_EQ(fresh->dataSize(), 0);
    EXPECT_EQ(blockOf(*fresh), want);
  }
}

// Loads 1056 of the 1320 bytes, which leaves the last 264 as they were in the new record. Both
// directions must run the key stream over the loaded part only.
TEST(SpexRecordTest, PartialBlockKeepsTheRestAndStoresZerosBeyondIt) {
  std::mt19937 rng(4);
  const Block plain = randomBytes(rng, 1320);
  Block scrambled(1320);
  Spex::codeSpex(plain.data(), scrambled.data(), 1320, 0);
  Spex3 r;
  r.initializeFromBuffer(scrambled.data(), 1056, true);
  // The record remembers how much was loaded, and saving uses this to decide how far to scramble.
  EXPECT_EQ(r.dataSize(), 1056);
  const Block block = blockOf(r);
  EXPECT_EQ(Block(block.begin(), block.begin() + 1056), Block(plain.begin(), plain.begin() + 1056));
  // Page 5 was not loaded: its fields read as zero, not as key stream.
  EXPECT_EQ(Block(block.begin() + 1056, block.end()), Block(264, 0));
  // These two fields lie at the ends of the part that was not loaded: accRange begins at byte 1056
  // and programSelection is byte 1319.
  EXPECT_EQ(r.accRange(), 0.0);
  EXPECT_EQ(r.programSelection(), 0);
  Block out(1320, 0xEE);
  // Saving returns the full 1320 although dataSize is 1056, so the target must always have room
  // for a whole block. The 0xEE filling shows that the tail is really written, as plain zeros;
  // scrambling it would store the key stream itself.
  EXPECT_EQ(r.getEncryptedSpexData(out.data()), 1320);
  EXPECT_EQ(Block(out.begin(), out.begin() + 1056), Block(scrambled.begin(), scrambled.begin() + 1056));
  EXPECT_EQ(Block(out.begin() + 1056, out.end()), Block(264, 0));
}

// Copy construction and assignment must both duplicate the bytes. If two records shared a block,
// the later change to a would show up in b, and the pointers would be equal.
TEST(SpexRecordTest, RecordsCopyTheirBlock) {
  Spex5 a;
  a.setHeadingOffset(2.5);
  Spex5 b(a);
  a.setHeadingOffset(1.0);
  EXPECT_EQ(b.headingOffset(), 2.5);
  EXPECT_NE(b.pointerToData(), a.pointerToData());
  // The assignment takes the new value from a, replacing the 2.5 that b had kept since it was
  // constructed.
  b = a;
  EXPECT_EQ(b.headingOffset(), 1.0);
}

}  // namespace
