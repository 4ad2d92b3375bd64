/*
 * Tests data packets through their setters, accessors, message conversion and index. The item
 * bytes are a row of records, each a two-byte identifier with the high byte first, a size byte and
 * that many data bytes; the index notes an identifier and an offset per item. Early tests compare
 * with values written out by hand. Later ones build a packet in two ways, by a short route and by
 * a plain longer one, and require equal bytes, index and sometimes fields. Random tests use fixed
 * seeds, so a failing round can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zvtypes/zvdatapacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads hex bytes separated by spaces and stops at the first word that is not hex.
Bytes hex(const char* text) {
  std::istringstream in(text);
  Bytes out;
  unsigned v;
  while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Copies the bytes, so the result stays as it was when the packet is changed later.
Bytes items(const ZvDataPacket& p) {
  const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
  return Bytes(b, b + p.items.size);
}

// An owned 3-vector or 2-vector record that releases itself.
struct Vec : ZvVector {
  // Null data with no size lets an accessor allocate what it needs. The destructor then releases
  // it.
  Vec() : ZvVector{nullptr, 0, ZV_DATA_BORROWED} {}
  Vec(std::initializer_list<ZvReal> v) : ZvVector{nullptr, 0, ZV_DATA_BORROWED} {
    ZvVector_construct(this, v.size(), v.begin());
  }
  // A member-wise copy would hold the same pointer, and both destructors would release it.
  Vec(const Vec&) = delete;
  ~Vec() { ZvVector_destruct(this); }
};

struct Mat : ZvMatrix {
  Mat() : ZvMatrix{nullptr, 0, 0, 0, ZV_DATA_BORROWED} {}
  Mat(const Mat&) = delete;
  ~Mat() { ZvMatrix_destruct(this); }
};

// Nine digits hide the rounding of the coarser formats, so expected values can be written as short
// text.
std::string text(const ZvVector& v) {
  std::string s = "[";
  char buf[32];
  for (ZvSize i = 0; i < v.size; ++i) {
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? " " : "", v.data[i]);
    s += buf;
  }
  return s + "]";
}

std::string text(const ZvQuaternion& q) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%.9g %.9g %.9g %.9g)", q.w, q.x, q.y, q.z);
  return buf;
}

// Pins the byte pattern of each format. FP1220 is the value times 2^20: 1.5 gives 00 18 00 00, and
// 0.1 is cut to 104857 / 1048576. FP1632 stores the 32-bit fraction before the 16-bit integer
// part, so -1.25 is -2 plus 0.75 and gives C0 00 00 00 FF FE. NaN and a value far out of range are
// written as zero.
TEST(ZvDataPacket, NumberFormatsHaveFixedBytePatterns) {
  struct Row {
    int format;
    double value;
    const char* bytes;
    double readBack;
  } rows[] = {
      {ZV_FORMAT_FP1220, 1.5, "00 18 00 00", 1.5},
      {ZV_FORMAT_FP1220, -1.0, "FF F0 00 00", -1.0},
      {ZV_FORMAT_FP1220, 0.1, "00 01 99 99", 104857.0 / 1048576.0},
      {ZV_FORMAT_FP1632, -1.0, "00 00 00 00 FF FF", -1.0},
      {ZV_FORMAT_FP1632, -0.5, "80 00 00 00 FF FF", -0.5},
      {ZV_FORMAT_FP1632, 1.25, "40 00 00 00 00 01", 1.25},
      {ZV_FORMAT_FP1632, -1.25, "C0 00 00 00 FF FE", -1.25},
      {ZV_FORMAT_FP1632, std::nan(""), "00 00 00 00 00 00", 0.0},
      {ZV_FORMAT_FP1220, 1e300, "00 00 00 00", 0.0},
      {ZV_FORMAT_FLOAT32, 0.1, "3D CC CC CD", static_cast<double>(0.1f)},
      {ZV_FORMAT_FLOAT32, -2.0, "C0 00 00 00", -2.0},
      {ZV_FORMAT_FLOAT64, 1.0, "3F F0 00 00 00 00 00 00", 1.0},
      {ZV_FORMAT_FLOAT64, -0.1, "BF B9 99 99 99 99 99 9A", -0.1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bytes);
    ZvDataPacket p;
    // The format sits in the low bits of the identifier, so it changes the second identifier byte.
    const ZvDataIdentifier id = ZV_DID_TEMPERATURE | r.format;
    ZvDataPacket_setValues(&p, id, &r.value, 1);
    // The expected item is put together by hand: identifier with the high byte first, size byte,
    // then the value.
    Bytes expected = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    const Bytes value = hex(r.bytes);
    expected.push_back(static_cast<uint8_t>(value.size()));
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(items(p), expected);
    // An exact comparison: the expected read-back value already contains the loss of the format,
    // such as the float nearest to 0.1.
    EXPECT_EQ(ZvDataPacket_temperature(&p), r.readBack);
  }
}

TEST(ZvDataPacket, AccessorsDecodeEveryFormat) {
  // The same acceleration in the four formats reads back within the format's precision.
  const ZvReal v[3] = {1.25, -2.5, 9.8125};
  // The values need few binary fraction digits, 9.8125 being 9 + 13/16, so all four formats hold
  // them exactly and one expected text serves.
  for (int format = 0; format < 4; ++format) {
    ZvDataPacket p;
    ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION | format, v, 3);
    Vec out;
    ASSERT_TRUE(ZvDataPacket_calibratedAcceleration(&p, &out));
    EXPECT_EQ(text(out), "[1.25 -2.5 9.8125]") << format;
  }
  // An item too short for its format counts as absent.
  ZvDataPacket p;
  // Three doubles would take 24 bytes; only 8 are there.
  const uint8_t shortItem[8] = {};
  ZvDataPacket_setItem(&p, ZV_DID_ACCELERATION | ZV_FORMAT_FLOAT64, shortItem, 8);
  Vec out;
  EXPECT_FALSE(ZvDataPacket_calibratedAcceleration(&p, &out));
  // A failed read must also leave the output empty.
  EXPECT_TRUE(ZvVector_empty(&out));
}

// Builds a position item of 93 bytes. The values run upwards from 100 for the four-byte fields and
// from 120 for the last two-byte ones, so a field read from a wrong offset shows up as a wrong
// number.
Bytes pvtItem() {
  Bytes b;
  // Writes the lowest width bytes of v, highest first: 2024 in two bytes gives 07 E8.
  auto put = [&b](uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(1000, 4);                                                   // time of week
  put(2024, 2);                                                   // year
  for (int v : {2, 29, 23, 59, 58, 7}) put(static_cast<uint64_t>(v), 1);  // month .. valid
  put(25, 4);                                                     // time accuracy
  // Goes through uint32_t so that the negative number keeps its 32-bit two's complement pattern,
  // here FF FF FF FB.
  put(static_cast<uint32_t>(-5), 4);                              // nano
  for (int v : {3, 1, 12}) put(static_cast<uint64_t>(v), 1);      // fix type, flags, numSv
  put(static_cast<uint32_t>(-12345678), 4);                       // longitude
  put(523456789, 4);                                              // latitude
  for (int i = 0; i < 12; ++i) put(static_cast<uint64_t>(100 + i), 4);  // height .. heading
  for (int i = 0; i < 7; ++i) put(static_cast<uint64_t>(120 + i), 2);   // dops
  return b;
}

// A packet holding every item the accessors read.
ZvDataPacket fullPacket() {
  // The values set here are the source of the present column in accessorRows; changing one means
  // changing its expected text there too.
  ZvDataPacket p;
  ZvDataPacket_setTemperature(&p, 21.5);
  ZvTimeInfo t{};
  t.nanoseconds = 123000000;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  t.valid = 1;
  ZvDataPacket_setUtcTime(&p, &t);
  // Writes an item from literal bytes, which checks the accessors without relying on a setter for
  // the same kind.
  auto raw = [&p](ZvDataIdentifier id, const char* bytes) {
    const Bytes b = hex(bytes);
    ZvDataPacket_setItem(&p, id, b.data(), b.size());
  };
  raw(ZV_DID_PACKET_COUNTER, "12 34");
  raw(ZV_DID_SAMPLE_TIME_FINE, "00 01 E2 40");   // 123456
  raw(ZV_DID_SAMPLE_TIME_COARSE, "00 00 00 0A");  // 10 s
  // First 65534 and last 2, a range that wraps past 65535 and therefore counts 5 frames.
  raw(ZV_DID_FRAME_RANGE, "FF FE 00 02");
  const ZvQuaternion q = ZvQuaternion_identity();
  ZvDataPacket_setOrientationQuaternion(&p, &q, ZV_CS_ENU);
  raw(ZV_DID_PRESSURE, "00 01 86 A0");
  ZvSdiData sdi;
  sdi.dq = ZvQuaternion{0.5, 0.5, 0.5, 0.5};
  sdi.dv = ZvVector3(0.125, 0.25, 0.5);
  ZvDataPacket_setSdiData(&p, &sdi);
  Vec acc{1, 2, 3}, freeAcc{0.5, -0.5, 9}, gyr{0.01, 0.02, 0.03}, mag{0.1, 0.2, 0.3}, vel{1, 2, 3},
      latLon{52.1, 4.3};
  ZvDataPacket_setCalibratedAcceleration(&p, &acc);
  ZvDataPacket_setFreeAcceleration(&p, &freeAcc);
  // The high-rate items get values of their own, so a mix-up with the ordinary acceleration or
  // rate of turn would be seen.
  const ZvReal hr[3] = {0.25, 0.5, 0.75};
  ZvDataPacket_setValues(&p, ZV_DID_ACCELERATION_HR | ZV_FORMAT_FLOAT32, hr, 3);
  ZvDataPacket_setValues(&p, ZV_DID_RATE_OF_TURN_HR | ZV_FORMAT_FLOAT32, hr, 3);
  raw(ZV_DID_TRIGGER_IN2, "01 02 00 00 01 00 00 07");
  // Both altitudes are present, and the altitude accessor must prefer the second one, 150.25.
  ZvDataPacket_setAltitudeMsl(&p, 100.5);
  ZvDataPacket_setAltitude(&p, 150.25);
  ZvDataPacket_setLatitudeLongitude(&p, &latLon);
  const Bytes pvt = pvtItem();
  ZvDataPacket_setItem(&p, ZV_DID_GNSS_PVT_DATA, pvt.data(), pvt.size());
  // Time 2000, two satellites, three filler bytes, then four bytes per satellite: 0, 5, 40, 24 and
  // 6, 7, 30, 16.
  raw(ZV_DID_GNSS_SAT_INFO, "00 00 07 D0 02 00 00 00 00 05 28 18 06 07 1E 10");
  ZvDataPacket_setCalibratedGyroscopeData(&p, &gyr);
  // Nine 16-bit values numbered 1 to 9, three per sensor, and then the temperature 0x1A80, which
  // is 6784.
  raw(ZV_DID_RAW_ACC_GYR_MAG_TEMP, "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 1A 80");
  raw(ZV_DID_RAW_GYRO_TEMP, "00 64 00 C8 01 2C");
  raw(ZV_DID_ANALOG_IN1, "01 02");
  raw(ZV_DID_ANALOG_IN2, "03 04");
  ZvDataPacket_setCalibratedMagneticField(&p, &mag);
  ZvDataPacket_setVelocity(&p, &vel, ZV_CS_NED);
  // The status byte is present together with the status word; the status accessor must return the
  // word.
  raw(ZV_DID_STATUS_BYTE, "55");
  ZvDataPacket_setStatus(&p, 0x12345678);
  // A signed byte: C4 reads as -60.
  raw(ZV_DID_RSSI, "C4");
  return p;
}

// One accessor under test. read calls it and turns the flag and all outputs into one text; present
// is what the full packet must give and absent what an empty packet must give.
struct AccessorRow {
  const char* name;
  std::function<std::string(const ZvDataPacket&)> read;
  std::string present;
  std::string absent;
};

// Puts the accessor's success in front of the value, so that one string comparison covers both.
std::string flagged(int present, const std::string& value) { return (present ? "1 " : "0 ") + value; }

std::string vectorRead(int (*fn)(const ZvDataPacket*, ZvVector*), const ZvDataPacket& p) {
  Vec v{7, 7, 7};  // stale contents must not survive
  const int ok = fn(&p, &v);
  return flagged(ok, text(v));
}

// The readers fill their outputs with junk before the call. The absent texts therefore show that
// an accessor clears its output when the item is missing, instead of leaving old contents behind.
std::vector<AccessorRow> accessorRows() {
  using P = const ZvDataPacket&;
  // Seventeen digits tell any two different doubles apart. The rows capture this helper by value
  // because they outlive the function.
  auto num = [](double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  return {
      {"temperature", [num](P p) { return num(ZvDataPacket_temperature(&p)); }, "21.5", "0"},
      {"utcTime",
       [](P p) {
         ZvTimeInfo t;
         // Fills the whole record, so a field the accessor forgets prints as a large odd number.
         std::memset(&t, 0xEE, sizeof t);
         const int ok = ZvDataPacket_utcTime(&p, &t);
         char buf[96];
         // The contains function and the read each give 1, so 2 means that both agree.
         std::snprintf(buf, sizeof buf, "%d %u %u-%u-%u %u:%u:%u %u %d", ZvDataPacket_containsUtcTime(&p) + ok,
                       t.nanoseconds, t.year, t.month, t.day, t.hour, t.minute, t.second, t.valid, t.utcOffset);
         return std::string(buf);
       },
       "2 123000000 2024-2-29 23:59:58 1 0", "0 0 0-0-0 0:0:0 0 0"},
      {"packetCounter",
       [](P p) { return flagged(ZvDataPacket_containsPacketCounter(&p), std::to_string(ZvDataPacket_packetCounter(&p))); },
       "1 4660", "0 0"},
      {"sampleTime",
       [](P p) {
         // The fine time 123456 and the coarse 10 s combine to 103456: 10 s are 100000 ticks, and
         // the fine count adds its last four digits, 3456.
         return flagged(ZvDataPacket_containsSampleTimeFine(&p), std::to_string(ZvDataPacket_sampleTimeFine(&p)) + " " +
                                                                    std::to_string(ZvDataPacket_sampleTime64(&p)));
       },
       "1 123456 103456", "0 0 0"},
      {"frameRange",
       [](P p) {
         // A missing range must become 0..-1, whose count is 0, and not 0..0, which would count
         // one frame.
         ZvRange r{3, 4};
         const int ok = ZvDataPacket_frameRange(&p, &r);
         return flagged(ok && ZvDataPacket_containsFrameRange(&p),
                        std::to_string(r.first) + ".." + std::to_string(r.last) + " count " +
                            std::to_string(ZvRange_count(&r)));
       },
       "1 65534..2 count 5", "0 0..-1 count 0"},
      {"orientationQuaternion",
       [](P p) {
         ZvQuaternion q{9, 9, 9, 9};
         const int ok = ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_ENU);
         return flagged(ok && ZvDataPacket_containsOrientation(&p), text(q)) +
                (ZvQuaternion_empty(&q) ? " empty" : "");
       },
       "1 (1 0 0 0)", "0 (0 0 0 0) empty"},
      {"orientationEuler",
       [](P p) {
         ZvEuler e{9, 9, 9};
         const int ok = ZvDataPacket_orientationEuler(&p, &e, ZV_CS_ENU);
         char buf[64];
         std::snprintf(buf, sizeof buf, "%d %g %g %g", ok, e.roll, e.pitch, e.yaw);
         return std::string(buf);
       },
       "1 0 0 0", "0 0 0 0"},
      {"orientationMatrix",
       [](P p) {
         Mat m;
         // Starts as a 2x2 matrix, so the accessor has to change its size to 3x3, or to 0x0 when
         // there is no orientation.
         ZvMatrix_construct(&m, 2, 2, 0, nullptr, 0);
         const int ok = ZvDataPacket_orientationMatrix(&p, &m, ZV_CS_ENU);
         return flagged(ok, std::to_string(m.rows) + "x" + std::to_string(m.cols) +
                                (m.rows ? " " + std::to_string(*ZvMatrix_offset(&m, 1, 1)) : ""));
       },
       "1 3x3 1.000000", "0 0x0"},
      {"coordinateSystemOrientation",
       [](P p) { return std::to_string(ZvDataPacket_coordinateSystemOrientation(&p)); }, "0", "0"},
      {"pressure",
       [num](P p) {
         // Starts with an age of 5, which must be reset even though the item carries only the
         // pressure.
         ZvPressure pr{5.0, 5, {}};
         const int ok = ZvDataPacket_pressure(&p, &pr);
         return flagged(ok && ZvDataPacket_containsPressure(&p), num(pr.pascal) + " " + std::to_string(pr.age));
       },
       "1 100000 0", "0 0 0"},
      {"sdiData",
       [](P p) {
         ZvSdiData s;
         s.dq = ZvQuaternion{9, 9, 9, 9};
         s.dv = ZvVector3(9, 9, 9);
         const int ok = ZvDataPacket_sdiData(&p, &s);
         return flagged(ok && ZvDataPacket_containsSdiData(&p), text(s.dq) + " " + text(s.dv));
       },
       "1 (0.5 0.5 0.5 0.5) [0.125 0.25 0.5]", "0 (0 0 0 0) [0 0 0]"},
      {"calibratedAcceleration", [](P p) { return vectorRead(ZvDataPacket_calibratedAcceleration, p); },
       "1 [1 2 3]", "0 []"},
      {"containsCalibrated",
       [](P p) {
         // The seven flags are written one behind the other, so each digit of the expected text
         // belongs to one contains function.
         return std::to_string(ZvDataPacket_containsCalibratedAcceleration(&p)) +
                std::to_string(ZvDataPacket_containsCalibratedGyroscopeData(&p)) +
                std::to_string(ZvDataPacket_containsCalibratedMagneticField(&p)) +
                std::to_string(ZvDataPacket_containsCalibratedData(&p)) +
                std::to_string(ZvDataPacket_containsFreeAcceleration(&p)) +
                std::to_string(ZvDataPacket_containsAccelerationHR(&p)) +
                std::to_string(ZvDataPacket_containsRateOfTurnHR(&p));
       },
       "1111111", "0000000"},
      {"freeAcceleration",
       [](P p) {
         // The vector starts with one element and must grow to three.
         Vec v{7};
         const int ok = ZvDataPacket_freeAcceleration(&p, &v);
         return flagged(ok, text(v));
       },
       "1 [0.5 -0.5 9]", "0 []"},
      {"accelerationHR", [](P p) { return vectorRead(ZvDataPacket_accelerationHR, p); }, "1 [0.25 0.5 0.75]",
       "0 []"},
      {"rateOfTurnHR", [](P p) { return vectorRead(ZvDataPacket_rateOfTurnHR, p); }, "1 [0.25 0.5 0.75]", "0 []"},
      {"calibratedGyroscopeData", [](P p) { return vectorRead(ZvDataPacket_calibratedGyroscopeData, p); },
       "1 [0.01 0.02 0.03]", "0 []"},
      {"calibratedMagneticField", [](P p) { return vectorRead(ZvDataPacket_calibratedMagneticField, p); },
       "1 [0.1 0.2 0.3]", "0 []"},
      {"triggerIndication",
       [](P p) {
         ZvTriggerIndicationData t;
         t.line = 9;
         const int ok = ZvDataPacket_triggerIndication(&p, ZV_DID_TRIGGER_IN2, &t);
         // Also asks for the other trigger line, which is not in the packet and must not be
         // reported.
         return flagged(ok && ZvDataPacket_containsTriggerIndication(&p, ZV_DID_TRIGGER_IN2) &&
                            !ZvDataPacket_containsTriggerIndication(&p, ZV_DID_TRIGGER_IN1),
                        std::to_string(t.line) + " " + std::to_string(t.polarity) + " " +
                            std::to_string(t.timestamp) + " " + std::to_string(t.frameNumber) + " " +
                            std::to_string(ZvTriggerIndicationData_valid(&t)));
       },
       "1 1 2 256 7 1", "0 0 0 0 0 0"},
      {"altitude",
       [num](P p) { return flagged(ZvDataPacket_containsAltitude(&p), num(ZvDataPacket_altitude(&p))); },
       "1 150.25", "0 1.7976931348623157e+308"},
      {"latitudeLongitude", [](P p) { return vectorRead(ZvDataPacket_latitudeLongitude, p); }, "1 [52.1 4.3]",
       "0 []"},
      {"velocity",
       [](P p) {
         Vec v{7};
         const int ok = ZvDataPacket_velocity(&p, &v, ZV_CS_NED);
         return flagged(ok && ZvDataPacket_containsVelocity(&p), text(v));
       },
       "1 [1 2 3]", "0 []"},
      {"rawGnssPvtData",
       [](P p) {
         ZvRawGnssPvtData d;
         std::memset(&d, 0xEE, sizeof d);
         const int ok = ZvDataPacket_rawGnssPvtData(&p, &d);
         char buf[200];
         std::snprintf(buf, sizeof buf, "%d %u %u %u %u %d %u %d %d %d %u %u", ok && ZvDataPacket_containsRawGnssPvtData(&p),
                       d.timeOfWeek, d.year, d.day, d.valid, d.nano, d.numSv, d.longitude, d.latitude, d.heading,
                       d.gdop, d.edop);
         return std::string(buf);
       },
       "1 1000 2024 29 7 -5 12 -12345678 523456789 111 120 126", "0 0 0 0 0 0 0 0 0 0 0 0"},
      {"rawGnssSatInfo",
       [](P p) {
         ZvRawGnssSatInfo s;
         std::memset(&s, 0xEE, sizeof s);
         const int ok = ZvDataPacket_rawGnssSatInfo(&p, &s);
         char buf[200];
         // The third satellite lies past the count of two, and its zero shows that unused entries
         // are cleared as well.
         std::snprintf(buf, sizeof buf, "%d %u %u %u/%u/%u/%u %u/%u/%u/%u %u", ok && ZvDataPacket_containsRawGnssSatInfo(&p),
                       s.timeOfWeek, s.numSvs, s.sat[0].gnssId, s.sat[0].svId, s.sat[0].cno, s.sat[0].flags,
                       s.sat[1].gnssId, s.sat[1].svId, s.sat[1].cno, s.sat[1].flags, s.sat[2].cno);
         return std::string(buf);
       },
       "1 2000 2 0/5/40/24 6/7/30/16 0", "0 0 0 0/0/0/0 0/0/0/0 0"},
      {"raw",
       [](P p) {
         Vec a{7}, g{7}, m{7};
         // Seven calls that return 1 each, so 7 means that every read and every contains function
         // succeeded.
         const int ok = ZvDataPacket_rawAccelerationConverted(&p, &a) + ZvDataPacket_rawGyroscopeDataConverted(&p, &g) +
                        ZvDataPacket_rawMagneticFieldConverted(&p, &m) + ZvDataPacket_containsRawData(&p) +
                        ZvDataPacket_containsRawAcceleration(&p) + ZvDataPacket_containsRawGyroscopeData(&p) +
                        ZvDataPacket_containsRawMagneticField(&p);
         return std::to_string(ok) + " " + text(a) + text(g) + text(m) + " " +
                std::to_string(ZvDataPacket_rawTemperature(&p));
       },
       "7 [1 2 3][4 5 6][7 8 9] 6784", "0 [][][] 0"},
      {"rawGyroscopeTemperatureData",
       [](P p) {
         uint16_t t[3] = {9, 9, 9};
         const int ok = ZvDataPacket_rawGyroscopeTemperatureData(&p, t);
         return flagged(ok && ZvDataPacket_containsRawGyroscopeTemperatureData(&p),
                        std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]));
       },
       "1 100 200 300", "0 0 0 0"},
      {"analogIn",
       [](P p) {
         // Big-endian: 01 02 is 258 and 03 04 is 772.
         ZvAnalogInData a{9}, b{9};
         const int ok = ZvDataPacket_analogIn1Data(&p, &a) + ZvDataPacket_analogIn2Data(&p, &b);
         return std::to_string(ok) + " " + std::to_string(a.data) + " " + std::to_string(b.data);
       },
       "2 258 772", "0 0 0"},
      {"status",
       [](P p) {
         return flagged(ZvDataPacket_containsDetailedStatus(&p), std::to_string(ZvDataPacket_status(&p)));
       },
       "1 305419896", "0 0"},
      {"rssi", [](P p) { return flagged(ZvDataPacket_containsRssi(&p), std::to_string(ZvDataPacket_rssi(&p))); },
       "1 -60", "0 0"},
      {"empty", [](P p) { return std::to_string(ZvDataPacket_empty(&p)); }, "0", "1"},
  };
}

// Runs the whole table on a full and on an empty packet, then repeats the full column on packets
// that must answer the same: a copy, one sent through a message, and one marked as having no
// usable index.
TEST(ZvDataPacket, EveryAccessorPresentAndAbsent) {
  const ZvDataPacket full = fullPacket();
  const ZvDataPacket none;
  for (const AccessorRow& r : accessorRows()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.read(full), r.present);
    EXPECT_EQ(r.read(none), r.absent);
  }
  // The same answers through a copy, a message round trip and a packet whose index
  // does not describe its bytes.
  ZvDataPacket copy;
  ZvDataPacket_copyConstruct(&copy, &full);
  ZvMessage m;
  ZvDataPacket_toMessage(&full, &m);
  EXPECT_EQ(ZvMessage_getConstHeader(&m)[2], 0x36);
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
  ZvDataPacket back;
  EXPECT_EQ(ZvDataPacket_fromMessage(&back, &m), ZV_RESULT_OK);
  EXPECT_EQ(items(back), items(full));
  ZvDataPacket stale = full;
  stale.indexCount = 3;  // as if the items had been written directly
  // With this mark in place of a count, the accessors have to scan the bytes.
  ZvDataPacket unindexed = full;
  unindexed.indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
  for (const AccessorRow& r : accessorRows()) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.read(copy), r.present);
    EXPECT_EQ(r.read(back), r.present);
    EXPECT_EQ(r.read(unindexed), r.present);
  }
  // A stale index whose entries point at other bytes falls back to scanning.
  std::memset(stale.index, 0, sizeof stale.index);
  // Claims an RSSI item at offset 3, which is inside the data of the first item. The accessor must
  // notice this and still find the real one.
  stale.index[0] = ZvDataPacketIndexEntry{ZV_DID_RSSI, 3};
  EXPECT_EQ(ZvDataPacket_rssi(&stale), -60);
  EXPECT_GT(full.items.size, 200u);
  // Pins the number of items, so an item added to fullPacket has to be counted here.
  EXPECT_EQ(full.indexCount, 30);  // the index describes every item
}

// Covers accessors that fall back to a related item, and setters that replace an item instead of
// adding a second one.
TEST(ZvDataPacket, FallbacksAndReplacement) {
  ZvDataPacket p;
  const uint8_t statusByte = 0x55;
  ZvDataPacket_setItem(&p, ZV_DID_STATUS_BYTE, &statusByte, 1);
  // With the status byte alone, the status is its value, yet no detailed status is reported.
  EXPECT_EQ(ZvDataPacket_status(&p), 0x55u);
  EXPECT_FALSE(ZvDataPacket_containsDetailedStatus(&p));
  ZvDataPacket_setAltitudeMsl(&p, 12.5);
  EXPECT_TRUE(ZvDataPacket_containsAltitude(&p));
  EXPECT_EQ(ZvDataPacket_altitude(&p), 12.5);
  const uint8_t fine[4] = {0, 0, 0x30, 0x39};  // 12345
  ZvDataPacket_setItem(&p, ZV_DID_SAMPLE_TIME_FINE, fine, 4);
  // Without a coarse time the 64-bit sample time is just the fine count.
  EXPECT_EQ(ZvDataPacket_sampleTime64(&p), 12345u);

  // Setters replace the earlier value of their kind in place.
  ZvDataPacket_setTemperature(&p, 1.0);
  const ZvSize before = p.items.size;
  // The new item is as long as the old one, so the size must not change.
  ZvDataPacket_setTemperature(&p, 2.0);
  EXPECT_EQ(p.items.size, before);
  EXPECT_EQ(ZvDataPacket_temperature(&p), 2.0);
  EXPECT_EQ(items(p)[0], ZV_DID_STATUS_BYTE >> 8);  // order kept
  // Any orientation replaces any other orientation.
  const ZvEuler e{10, 20, 30};
  ZvDataPacket_setOrientationEuler(&p, &e, ZV_CS_NWU);
  const ZvQuaternion q = ZvQuaternion_identity();
  // Goes from Euler angles to a quaternion and back, and changes the coordinate system as well;
  // neither may leave an old orientation behind.
  ZvDataPacket_setOrientationQuaternion(&p, &q, ZV_CS_NED);
  ZvDataPacket_setOrientationEuler(&p, &e, ZV_CS_NWU);
  EXPECT_EQ(ZvDataPacket_coordinateSystemOrientation(&p), ZV_CS_NWU);
  int orientationItems = 0;
  // Walks the items by hand, three header bytes plus the size byte at offset 2, and so does not
  // depend on the index being tested.
  for (ZvSize off = 0; off + 3 <= p.items.size; off += 3 + items(p)[off + 2])
    if ((items(p)[off] & 0xF0) == 0x20) ++orientationItems;
  EXPECT_EQ(orientationItems, 1);
  ZvEuler back;
  ZvDataPacket_orientationEuler(&p, &back, ZV_CS_NWU);
  EXPECT_EQ(back.roll, 10);
  EXPECT_EQ(back.yaw, 30);
  // A setter given a short vector writes zeros for the missing elements.
  Vec two{1, 2};
  ZvDataPacket_setCalibratedMagneticField(&p, &two);
  Vec out;
  ZvDataPacket_calibratedMagneticField(&p, &out);
  EXPECT_EQ(text(out), "[1 2 0]");
  // Fixed output records get the values, or zeros when absent.
  ZvVector3 fixed(5, 5, 5);
  EXPECT_TRUE(ZvDataPacket_calibratedMagneticField(&p, &fixed));
  EXPECT_EQ(text(fixed), "[1 2 0]");
  fixed = ZvVector3(5, 5, 5);
  // The output has three elements of its own that cannot be resized, so a missing item gives zeros
  // instead of an empty vector.
  EXPECT_FALSE(ZvDataPacket_calibratedAcceleration(&p, &fixed));
  EXPECT_EQ(text(fixed), "[0 0 0]");
  // Position: latitude, longitude and ellipsoid altitude.
  Vec lla{52.0, 4.5, 33.0};
  ZvDataPacket_setPositionLLA(&p, &lla);
  ZvDataPacket_latitudeLongitude(&p, &out);
  EXPECT_EQ(text(out), "[52 4.5]");
  // The altitude of 12.5 set above is still in the packet; the ellipsoid altitude takes precedence
  // over it.
  EXPECT_EQ(ZvDataPacket_altitude(&p), 33.0);
  ZvDataPacket_destruct(&p);
  // A second destruct must find nothing left to release, and the accessors must still answer on
  // the empty packet.
  ZvDataPacket_destruct(&p);
  EXPECT_TRUE(ZvDataPacket_empty(&p));
  EXPECT_EQ(ZvDataPacket_status(&p), 0u);
}

// Broken item bytes reach the packet by two ways, from a message and by direct writing.
TEST(ZvDataPacket, MalformedItemsAreSafe) {
  // Message data that end inside an item: the complete items are kept.
  ZvMessage m;
  // The first item is complete in four bytes. The second announces 8 data bytes, but only 3
  // follow.
  const Bytes data = hex("E0 40 01 C4 08 13 08 3F F0 00");
  ZvMessage_constructSized(&m, 0);
  ZvMessage_setDataBuffer(&m, 0, data.data(), data.size());
  ZvDataPacket p;
  EXPECT_EQ(ZvDataPacket_fromMessage(&p, &m), ZV_RESULT_INSUFFICIENT_DATA);
  // Just the complete item remains; the broken temperature must not be read in part.
  EXPECT_EQ(p.items.size, 4u);
  EXPECT_EQ(ZvDataPacket_rssi(&p), -60);
  EXPECT_EQ(ZvDataPacket_temperature(&p), 0.0);
  // Bytes written directly: accessors scan what is there, never past the end.
  const Bytes garbage = hex("E0 40 05 01");
  ZvArray_assign(&p.items, garbage.size(), garbage.data());
  // Asked before reindexing, while the index still belongs to the earlier bytes, and again
  // afterwards: both must say no.
  EXPECT_FALSE(ZvDataPacket_containsRssi(&p));
  ZvDataPacket_reindex(&p);
  EXPECT_FALSE(ZvDataPacket_containsRssi(&p));
  // A write drops the broken tail.
  ZvDataPacket_setTemperature(&p, 3.0);
  // Three header bytes and an eight-byte double; the four broken bytes are gone.
  EXPECT_EQ(p.items.size, 11u);
  EXPECT_EQ(ZvDataPacket_temperature(&p), 3.0);
}

// Packet to message and back must keep every byte, and a second conversion must give an identical
// message, header and checksum included.
TEST(ZvDataPacket, MessageRoundTripOfRandomPackets) {
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    ZvDataPacket p;
    for (int i = 0; i < 12; ++i) {
      // Twelve random bits of kind and four low bits for format and system, so most identifiers
      // are ones no accessor knows. They must pass through unchanged.
      const ZvDataIdentifier id = static_cast<ZvDataIdentifier>((rng() % 0xFFF) << 4 | (rng() & 0xF));
      Bytes b(rng() % 40);
      for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
      ZvDataPacket_setItem(&p, id, b.data(), b.size());
    }
    ZvMessage m;
    ZvDataPacket_toMessage(&p, &m);
    ZvDataPacket back;
    ASSERT_EQ(ZvDataPacket_fromMessage(&back, &m), ZV_RESULT_OK);
    EXPECT_EQ(items(back), items(p));
    ZvMessage again;
    ZvDataPacket_toMessage(&back, &again);
    EXPECT_EQ(ZvArray_compare(&m, &again), 0);
  }
  // A packet larger than one message keeps the items that fit.
  ZvDataPacket big;
  Bytes b(255, 0xAB);
  for (int i = 0; i < 300; ++i) {
    // Steps of 0x10 change the kind each time, since the low four bits are not part of it.
    const uint16_t id = static_cast<uint16_t>(0x0010 * (i + 1));
    const uint8_t* bytes = b.data();
    // Direct bytes: setItem would replace equal kinds; these are all distinct.
    const uint8_t head[3] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 255};
    ZvArray_insert(&big.items, ZvSize(-1), 3, head);
    ZvArray_insert(&big.items, ZvSize(-1), 255, bytes);
  }
  // The items were written straight into the array, so the index has to be rebuilt before the
  // packet is used.
  ZvDataPacket_reindex(&big);
  ZvMessage m;
  ZvDataPacket_toMessage(&big, &m);
  // An item takes 3 + 255 = 258 bytes. 254 of them are 65532 bytes, and one more would pass 65535,
  // so the message stops at a whole item.
  EXPECT_EQ(ZvMessage_dataSize(&m), 254u * 258u);  // 254 whole items fit in 65535 bytes
  EXPECT_TRUE(ZvMessage_isChecksumOk(&m));
}

// Four independent normal values, normalised, spread evenly over all rotations, without favouring
// an axis.
ZvQuaternion randomUnit(std::mt19937& rng) {
  std::normal_distribution<double> n;
  ZvQuaternion q{n(rng), n(rng), n(rng), n(rng)}, u;
  ZvQuaternion_normalized(&q, &u);
  return u;
}

// The default tolerance suits single conversions; chains of several conversions pass a wider one.
void expectNear(const ZvReal* a, const ZvReal* b, int n, double tol = 1e-12) {
  for (int i = 0; i < n; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

// Starts with conversions whose results can be worked out by hand and goes on to random rotations
// over every pair of coordinate systems.
TEST(ZvDataPacket, CoordinateSystems) {
  ZvDataPacket p;
  const ZvQuaternion id = ZvQuaternion_identity();
  ZvDataPacket_setOrientationQuaternion(&p, &id, ZV_CS_ENU);
  ZvQuaternion q;
  ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_NWU);
  const ZvReal h = std::sqrt(0.5);
  // North is ENU's y but NWU's x, so the identity turns into a quarter turn of -90 degrees about
  // z: cosine and sine of 45 degrees, the latter negative. Passing the address of w relies on the
  // four components lying in that order.
  expectNear(&q.w, (const ZvReal[]){h, 0, 0, -h}, 4);
  ZvDataPacket_orientationQuaternion(&p, &q, ZV_DID_QUATERNION | ZV_CS_NWU);  // a whole identifier works too
  expectNear(&q.w, (const ZvReal[]){h, 0, 0, -h}, 4);
  ZvDataPacket_setOrientationQuaternion(&p, &id, ZV_CS_NED);
  ZvDataPacket_orientationQuaternion(&p, &q, ZV_CS_NWU);
  // NED and NWU share x and have y and z reversed, which is half a turn about x.
  expectNear(&q.w, (const ZvReal[]){0, 1, 0, 0}, 4);
  // Vectors: ENU (x, y, z) is NWU (y, -x, z); NED (x, y, z) is NWU (x, -y, -z).
  Vec v{1, 2, 3}, out;
  ZvDataPacket_setVelocity(&p, &v, ZV_CS_ENU);
  ZvDataPacket_velocity(&p, &out, ZV_CS_NWU);
  // East 1, north 2, up 3 is north 2, west -1, up 3.
  EXPECT_EQ(text(out), "[2 -1 3]");
  ZvDataPacket_velocity(&p, &out, ZV_CS_NED);
  EXPECT_EQ(text(out), "[2 1 -3]");
  ZvDataPacket_setVelocity(&p, &v, ZV_CS_NED);
  ZvDataPacket_velocity(&p, &out, ZV_CS_NWU);
  EXPECT_EQ(text(out), "[1 -2 -3]");
  ZvDataPacket_velocity(&p, &out, ZV_CS_ENU);
  EXPECT_EQ(text(out), "[2 1 -3]");

  // Property: the sensor axis x rotated by the orientation, converted as a vector,
  // equals the same axis rotated by the converted orientation; for every pair of
  // systems and for quaternion, matrix and Euler items.
  std::mt19937 rng(2024);
  const int systems[3] = {ZV_CS_ENU, ZV_CS_NED, ZV_CS_NWU};
  for (int round = 0; round < 40; ++round) {
    const ZvQuaternion qs = randomUnit(rng);
    const ZvReal axis[3] = {0.3, -0.7, 0.2};
    ZvReal world[3];
    ZvQuaternion_rotateVector(&qs, axis, world);
    for (int from : systems) {
      ZvDataPacket a;
      // The stored form changes with the round: quaternion, matrix, then Euler angles.
      const int kind = round % 3;
      if (kind == 0) {
        ZvDataPacket_setOrientationQuaternion(&a, &qs, from);
      } else if (kind == 1) {
        ZvReal r[9];
        ZvQuaternion_toRotationMatrix(&qs, r);
        // The matrix is stored through the general value setter, with the system and the format
        // combined into its identifier.
        ZvDataPacket_setValues(&a, ZV_DID_ROTATION_MATRIX | from | ZV_FORMAT_FLOAT64, r, 9);
      } else {
        ZvEuler e;
        ZvEuler_fromQuaternion(&e, &qs);
        ZvDataPacket_setOrientationEuler(&a, &e, from);
      }
      Vec w{world[0], world[1], world[2]};
      ZvDataPacket_setFreeAcceleration(&a, &w);  // stored as ENU
      // The velocity is stored in the same system as the orientation. Both are then read in the
      // target system, where rotating the axis must give that velocity.
      ZvDataPacket_setVelocity(&a, &w, from);
      for (int to : systems) {
        SCOPED_TRACE(std::to_string(round) + " " + std::to_string(from) + "->" + std::to_string(to));
        ZvQuaternion qt;
        ASSERT_TRUE(ZvDataPacket_orientationQuaternion(&a, &qt, to));
        ZvReal viaQuaternion[3];
        ZvQuaternion_rotateVector(&qt, axis, viaQuaternion);
        Vec converted;
        ZvDataPacket_velocity(&a, &converted, to);
        expectNear(converted.data, viaQuaternion, 3, 1e-9);
        // Matrix and Euler accessors agree with the quaternion.
        Mat m;
        ZvDataPacket_orientationMatrix(&a, &m, to);
        ZvReal r[9];
        ZvQuaternion_toRotationMatrix(&qt, r);
        expectNear(m.data, r, 9, 1e-9);
        ZvEuler e;
        ZvDataPacket_orientationEuler(&a, &e, to);
        ZvQuaternion fromEuler;
        // Compared as matrices because a rotation has two quaternions of opposite sign, and
        // because Euler angles are not unique at a pitch of 90 degrees.
        ZvQuaternion_fromEuler(&fromEuler, &e);
        ZvReal r2[9];
        ZvQuaternion_toRotationMatrix(&fromEuler, r2);
        expectNear(r2, r, 9, 1e-9);
      }
      // Free acceleration was written in ENU whatever the orientation's system.
      Vec fa;
      ZvDataPacket_freeAcceleration(&a, &fa, ZV_CS_ENU);
      expectNear(fa.data, world, 3);
    }
  }
}

TEST(ZvDataPacket, StoredOrientationSystemFollowsTheItem) {
  ZvDataPacket p;
  // The squares add up to exactly 1, so normalising cannot change the digits and the texts can be
  // compared.
  const ZvQuaternion q{0.5, 0.5, -0.5, 0.5};
  ZvDataPacket_setOrientationQuaternion(&p, &q, ZV_CS_NED);
  EXPECT_EQ(ZvDataPacket_coordinateSystemOrientation(&p), ZV_CS_NED);
  ZvQuaternion back;
  ZvDataPacket_orientationQuaternion(&p, &back, ZvDataPacket_coordinateSystemOrientation(&p));
  EXPECT_EQ(text(back), text(q));
  // System and format share the low byte of the identifier.
  EXPECT_EQ(items(p)[1], (ZV_DID_QUATERNION | ZV_CS_NED | ZV_FORMAT_FLOAT64) & 0xFF);
}

}  // namespace

// count items one after the other, each id() with size() bytes of raw.
Bytes itemList(int count, const std::function<uint16_t()>& id, const std::function<uint8_t()>& size,
               const Bytes& raw) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) {
    // The identifier is drawn before the size, in separate statements. Callers whose functions
    // share one random generator depend on this order for repeatable packets.
    const uint16_t itemId = id();
    const uint8_t itemSize = size();
    bytes.insert(bytes.end(), {static_cast<uint8_t>(itemId >> 8), static_cast<uint8_t>(itemId), itemSize});
    // Every item takes its data from the start of raw, which must be at least as long as the
    // largest size returned.
    bytes.insert(bytes.end(), raw.begin(), raw.begin() + itemSize);
  }
  return bytes;
}

// The items of p become bytes, behind them a cut-off item when asked; reindexed.
void assignItems(ZvDataPacket* p, Bytes bytes, bool cutOff) {
  // The extra header announces 9 bytes and is followed by 1.
  if (cutOff) bytes.insert(bytes.end(), {0x08, 0x10, 9, 1});
  // Writes the array directly, since the setters would merge items of one kind and drop a broken
  // tail. The index must be rebuilt afterwards.
  ZvArray_assign(&p->items, bytes.size(), bytes.data());
  ZvDataPacket_reindex(p);
}

// The bulk setter against the one-by-one setters: same bytes, same index.
void expectSamePacket(const ZvDataPacket& a, const ZvDataPacket& b) {
  EXPECT_EQ(items(a), items(b));
  EXPECT_EQ(a.indexedSize, b.indexedSize);
  // Stops at different counts, because the loop below would otherwise read entries that one packet
  // does not have.
  ASSERT_EQ(a.indexCount, b.indexCount);
  // Without a usable index the entries have no meaning, and the mark is no count to loop over.
  if (a.indexCount == ZV_DATA_PACKET_INDEX_UNUSABLE) return;
  for (uint16_t i = 0; i < a.indexCount; ++i) {
    EXPECT_EQ(a.index[i].id, b.index[i].id) << i;
    EXPECT_EQ(a.index[i].offset, b.index[i].offset) << i;
  }
}

// The reference for the bulk setter. An item with a values pointer is written as numbers in its
// identifier's format; otherwise its raw bytes are used.
void setOneByOne(ZvDataPacket* p, const std::vector<ZvDataPacketItem>& list) {
  for (const ZvDataPacketItem& it : list) {
    if (it.values)
      ZvDataPacket_setValues(p, it.id, it.values, it.count);
    else
      ZvDataPacket_setItem(p, it.id, it.data, it.size);
  }
}

// Applies a list in one call and item by item to copies of the same packet, first with a small
// list that can be followed by hand, then with random lists and with packets of more items than
// the index holds.
TEST(ZvDataPacket, SetItemsIsSettingOneByOne) {
  // Temperature and acceleration are there; the list replaces the temperature in
  // place, sets the acceleration twice and adds a rate of turn and a status word.
  ZvDataPacket start;
  ZvDataPacket_setTemperature(&start, 20.0);
  Vec acc{1, 2, 3};
  ZvDataPacket_setCalibratedAcceleration(&start, &acc);
  const ZvReal temperature = 21.5, a1[3] = {4, 5, 6}, a2[3] = {7, 8, 9}, rate[3] = {0.5, 0.25, -1};
  const uint8_t status[4] = {0, 0, 0, 7};
  const std::vector<ZvDataPacketItem> list = {
      {ZV_DID_RATE_OF_TURN | ZV_FORMAT_FLOAT32, rate, 3, nullptr, 0},
      {ZV_DID_ACCELERATION | ZV_FORMAT_FLOAT64, a1, 3, nullptr, 0},
      {ZV_DID_TEMPERATURE | ZV_FORMAT_FP1632, &temperature, 1, nullptr, 0},
      {ZV_DID_STATUS_WORD, nullptr, 0, status, 4},
      {ZV_DID_ACCELERATION | ZV_FORMAT_FP1220, a2, 3, nullptr, 0},
  };
  ZvDataPacket bulk = start, single = start;
  ZvDataPacket_setItems(&bulk, list.data(), static_cast<int>(list.size()));
  setOneByOne(&single, list);
  expectSamePacket(bulk, single);
  // Temperature, acceleration, rate of turn and status word; the acceleration set twice counts
  // once.
  EXPECT_EQ(bulk.indexCount, 4u);
  EXPECT_EQ(ZvDataPacket_temperature(&bulk), 21.5);
  EXPECT_EQ(ZvDataPacket_status(&bulk), 7u);
  Vec out;
  ZvDataPacket_calibratedAcceleration(&bulk, &out);
  // The later of the two accelerations wins, although its format differs from the earlier one.
  EXPECT_EQ(text(out), "[7 8 9]");
  // No items: nothing changes.
  ZvDataPacket_setItems(&bulk, list.data(), 0);
  expectSamePacket(bulk, single);
  // The time item's bytes are the ones the time setter writes.
  const ZvTimeInfo t{250000000u, 2002, 7, 4, 20, 15, 30, 1, 0, {0, 0}};
  // Twelve bytes are four for the nanoseconds, two for the year and six single ones.
  uint8_t timeBytes[12];
  ZvDataPacket_utcTimeItem(&t, timeBytes);
  const ZvDataPacketItem timeItem{ZV_DID_UTC_TIME, nullptr, 0, timeBytes, sizeof timeBytes};
  ZvDataPacket_setItems(&bulk, &timeItem, 1);
  ZvDataPacket_setUtcTime(&single, &t);
  expectSamePacket(bulk, single);

  // Random lists over random packets, with items of a kind twice over, a cut-off tail,
  // empty and oversized items, and packets past the index size.
  std::mt19937 rng(7);
  std::vector<ZvReal> values(300);
  for (ZvReal& v : values) v = std::normal_distribution<double>(0, 1000)(rng);
  Bytes raw(300);
  for (uint8_t& x : raw) x = static_cast<uint8_t>(rng());
  // Few kinds, so that the lists often hit an item already in the packet or name a kind twice.
  const uint16_t kinds[6] = {ZV_DID_TEMPERATURE, ZV_DID_ACCELERATION, ZV_DID_UTC_TIME, ZV_DID_LAT_LON,
                             ZV_DID_EULER_ANGLES, ZV_DID_STATUS_WORD};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ZvDataPacket p;
    Bytes bytes = itemList(
        static_cast<int>(rng() % 6), [&] { return static_cast<uint16_t>(kinds[rng() % 6] | (rng() & 0xF)); },
        [&] { return static_cast<uint8_t>(rng() % 12); }, raw);
    assignItems(&p, bytes, rng() % 4 == 0);
    // Every fiftieth round uses 40 items of different kinds, to go past the end of the index; the
    // other rounds use up to 7.
    const int n = round % 50 == 0 ? 40 : static_cast<int>(rng() % 8);
    std::vector<ZvDataPacketItem> l;
    for (int i = 0; i < n; ++i) {
      const ZvDataIdentifier id = round % 50 == 0 ? static_cast<ZvDataIdentifier>((i + 1) << 4 | (rng() & 3))
                                                  : kinds[rng() % 6] | static_cast<ZvDataIdentifier>(rng() & 0xF);
      // Half of the items are numbers and half are bytes. The odd cases are 60 or -2 values, a
      // null data pointer and 300 bytes, which no size byte can express.
      if (rng() % 2)
        l.push_back({id, values.data() + rng() % 10, rng() % 9 == 0 ? 60 : rng() % 9 == 0 ? -2 : static_cast<int>(rng() % 5),
                     nullptr, 0});
      else
        l.push_back({id, nullptr, 0, rng() % 9 ? raw.data() : nullptr, rng() % 7 ? rng() % 20 : 300});
    }
    // Both routes start from copies, so they see the same bytes and the same index.
    ZvDataPacket bulkRound = p, singleRound = p;
    ZvDataPacket_setItems(&bulkRound, l.data(), n);
    setOneByOne(&singleRound, l);
    expectSamePacket(bulkRound, singleRound);
  }

  // A packet of 80 items (more than the index holds and than the first walk notes for
  // the second), kinds replaced near its start and its end and one added.
  for (const bool twice : {false, true}) {
    ZvDataPacket p;
    // Counts 1 to 80 for different kinds. In the other pass it is taken modulo 70, so the kinds
    // run from 2 to 70, then 1, then 2 to 11 a second time.
    int next = 0;
    assignItems(&p, itemList(80, [&] { return static_cast<uint16_t>((twice ? ++next % 70 + 1 : ++next) << 4); },
                             [] { return static_cast<uint8_t>(2); }, raw),
                false);
    // Kind 3 grows from 2 to 5 bytes, kind 5 keeps its size, and kind 200 is new. Kind 75 lies
    // near the end of the first packet and is missing from the second.
    const std::vector<ZvDataPacketItem> l = {{3 << 4, nullptr, 0, raw.data(), 5},
                                             {75 << 4 | ZV_FORMAT_FLOAT64, values.data(), 2, nullptr, 0},
                                             {5 << 4, nullptr, 0, raw.data(), 2},
                                             {200 << 4, nullptr, 0, raw.data(), 1}};
    ZvDataPacket bulkRound = p, singleRound = p;
    ZvDataPacket_setItems(&bulkRound, l.data(), static_cast<int>(l.size()));
    setOneByOne(&singleRound, l);
    expectSamePacket(bulkRound, singleRound);
  }
}

// A setter finds the item to overwrite through the index; the result is the one of a
// packet without a usable index, which walks and reindexes the bytes. Packets with items
// of a kind twice, cut-off tails, indexes that no longer describe the bytes and items of
// other sizes take the rewriting path.
TEST(ZvDataPacket, SettingThroughTheIndexIsSettingWithoutIt) {
  std::mt19937 rng(11);
  Bytes raw(300);
  for (uint8_t& x : raw) x = static_cast<uint8_t>(rng());
  const uint16_t kinds[5] = {ZV_DID_TEMPERATURE, ZV_DID_ACCELERATION, ZV_DID_STATUS_WORD, ZV_DID_QUATERNION,
                             ZV_DID_EULER_ANGLES};
  const ZvReal values[4] = {0.5, -2.0, 3.25, 1e-3};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    ZvDataPacket p;
    // About two thirds of the sizes are multiples of 4 up to 16, which often equal the size to be
    // written and so allow overwriting in place. The others force the bytes behind the item to
    // move.
    const Bytes bytes = itemList(
        static_cast<int>(rng() % 8), [&] { return static_cast<uint16_t>(kinds[rng() % 5] | (rng() % 4)); },
        [&] { return static_cast<uint8_t>(rng() % 3 ? 4 * (rng() % 5) : rng() % 40); }, raw);
    assignItems(&p, bytes, rng() % 5 == 0);
    if (round % 7 == 3 && p.indexCount > 1 && p.indexCount != ZV_DATA_PACKET_INDEX_UNUSABLE)
      std::swap(p.index[0], p.index[1]);  // an index that no longer describes the bytes
    ZvDataPacket indexed = p, walked = p;
    // Takes the index away from one copy, so its setter has to find the item by walking the bytes.
    walked.indexCount = ZV_DATA_PACKET_INDEX_UNUSABLE;
    const uint16_t kind = kinds[rng() % 5];
    const int count = static_cast<int>(rng() % 5);
    const ZvDataIdentifier id = kind | static_cast<ZvDataIdentifier>(rng() % 4) | ZV_FORMAT_FLOAT32;
    // The quaternion goes through its own setter because that one also replaces orientations of
    // other kinds, such as the Euler angles in this mix.
    if (kind == ZV_DID_QUATERNION) {
      const ZvQuaternion q{values[0], values[1], values[2], values[3]};
      ZvDataPacket_setOrientationQuaternion(&indexed, &q, 0);
      ZvDataPacket_setOrientationQuaternion(&walked, &q, 0);
    } else if (kind == ZV_DID_STATUS_WORD) {
      ZvDataPacket_setStatus(&indexed, 0x01020304u + round);
      // Changes with the round, so a value left over from an earlier write cannot pass for the new
      // one.
      ZvDataPacket_setStatus(&walked, 0x01020304u + round);
    } else {
      ZvDataPacket_setValues(&indexed, id, values, count);
      ZvDataPacket_setValues(&walked, id, values, count);
    }
    expectSamePacket(indexed, walked);
  }
  // The usual case: a full packet rewritten in place keeps its bytes' layout.
  ZvDataPacket p;
  Vec acc{1, 2, 3}, free{0.1, 0.2, 0.3};
  ZvDataPacket_setCalibratedAcceleration(&p, &acc);
  ZvDataPacket_setFreeAcceleration(&p, &free);
  ZvDataPacket_setStatus(&p, 5);
  const Bytes before = items(p);
  const ZvQuaternion q{1, 0, 0, 0};
  ZvDataPacket_setOrientationQuaternion(&p, &q, 0);
  // Taken after the quaternion was added, since adding may move the storage. The two writes that
  // follow keep all sizes and must not move it.
  const void* storage = p.items.data;
  Vec acc2{4, 5, 6};
  ZvDataPacket_setCalibratedAcceleration(&p, &acc2);
  ZvDataPacket_setStatus(&p, 6);
  EXPECT_EQ(p.items.data, storage);
  EXPECT_EQ(ZvDataPacket_status(&p), 6u);
  Vec out;
  ZvDataPacket_calibratedAcceleration(&p, &out);
  EXPECT_EQ(text(out), "[4 5 6]");
  // The quaternion is the one addition: 3 header bytes and four doubles of 8 bytes.
  EXPECT_EQ(items(p).size(), before.size() + 3 + 32);
}

namespace {

// Every field, the unused index entries included.
void expectSameFields(const ZvDataPacket& a, const ZvDataPacket& b) {
  // Compares the bytes of the identifier record, padding included.
  EXPECT_EQ(std::memcmp(&a.deviceId, &b.deviceId, sizeof a.deviceId), 0);
  EXPECT_EQ(a.sampleCounter, b.sampleCounter);
  EXPECT_EQ(a.arrivalTime, b.arrivalTime);
  // The storage addresses of two packets differ by design, so only having or not having storage is
  // compared.
  EXPECT_EQ(a.items.data == nullptr, b.items.data == nullptr);
  EXPECT_EQ(items(a), items(b));
  EXPECT_EQ(a.items.reserved, b.items.reserved);
  EXPECT_EQ(a.items.flags, b.items.flags);
  EXPECT_EQ(a.items.descriptor, b.items.descriptor);
  EXPECT_EQ(a.indexedSize, b.indexedSize);
  EXPECT_EQ(a.indexCount, b.indexCount);
  EXPECT_EQ(a.reserved, b.reserved);
  // Goes past indexCount on purpose: entries not in use must match too.
  for (int i = 0; i < ZV_DATA_PACKET_INDEX_SIZE; ++i) {
    EXPECT_EQ(a.index[i].id, b.index[i].id) << i;
    EXPECT_EQ(a.index[i].offset, b.index[i].offset) << i;
  }
}

// An empty packet the long way: the id built by the id maker, the items released,
// the empty item list reindexed.
ZvDataPacket builtEmpty() {
  ZvDataPacket r;
  // Overwrites the record with a pattern, so a field that the steps below do not set would differ
  // from a properly constructed packet. The packet owns no storage yet, so nothing is lost.
  std::memset(static_cast<void*>(&r), 0x5A, sizeof r);
  // Must come before the destruct, which would otherwise try to release the pattern as an address.
  r.items.data = nullptr;
  ZvArray_destruct(&r.items);
  r.items.flags = 0;
  r.items.descriptor = &g_zvByteArrayDescriptor;
  r.deviceId = ZvDeviceId_make(0);
  r.sampleCounter = 0;
  r.arrivalTime = 0;
  r.reserved = 0;
  std::memset(r.index, 0, sizeof r.index);
  // Sets the indexed size and the index count, which is why they are not assigned above.
  ZvDataPacket_reindex(&r);
  return r;
}

// A copy as an element-wise copy gives it: the fields of the source, the items in
// storage of their own (none for no items).
ZvDataPacket builtCopy(const ZvDataPacket& src) {
  // Starts from the empty packet, whose item array owns nothing, so constructing it again below
  // loses no storage.
  ZvDataPacket r = builtEmpty();
  r.deviceId = src.deviceId;
  r.sampleCounter = src.sampleCounter;
  r.arrivalTime = src.arrivalTime;
  // Gives storage of exactly the source's size, and none when there are no items, even if the
  // source has spare room.
  ZvArray_construct(&r.items, src.items.descriptor, src.items.size, src.items.data);
  r.indexedSize = src.indexedSize;
  r.indexCount = src.indexCount;
  r.reserved = src.reserved;
  std::memcpy(r.index, src.index, sizeof r.index);
  return r;
}

// Packets without items in every state they reach, and one with items.
const int kLifeStates = 5;
// Returns one of the kLifeStates starting points; 0 is a freshly constructed packet. A new state
// needs that constant raised as well, or the loops will not reach it.
ZvDataPacket lifeState(int state) {
  ZvDataPacket p;
  switch (state) {
    case 1:  // had items
      ZvDataPacket_setTemperature(&p, 20.0);
      ZvDataPacket_setStatus(&p, 3);
      ZvDataPacket_destruct(&p);
      break;
    case 2:  // an id, counters and index entries, no items
      p.deviceId = ZvDeviceId_make(0x80000000u, "KTa-630-A2G4", 0x0201, 7);
      p.sampleCounter = 41;
      p.arrivalTime = -5;
      p.indexCount = 2;
      p.index[0] = ZvDataPacketIndexEntry{ZV_DID_TEMPERATURE, 0};
      // Lies far past the index count of 2, to show whether a copy also carries entries that are
      // not in use.
      p.index[31] = ZvDataPacketIndexEntry{ZV_DID_RSSI, 9};
      p.reserved = 1;
      break;
    case 3:  // storage without items
      // Room for 16 bytes but no item, so the data pointer is set while the size is 0.
      ZvArray_reserve(&p.items, 16);
      p.deviceId = ZvDeviceId_make(0x0360005B);
      break;
    case 4:  // items
      ZvDataPacket_setTemperature(&p, 21.0);
      p.sampleCounter = 9;
      break;
    default:
      break;
  }
  return p;
}

// Takes every state as a source and as a destination and compares all fields with packets put
// together by hand.
TEST(ZvDataPacket, LifeOfEmptyPacketsFieldByField) {
  const ZvDataPacket empty = builtEmpty();
  expectSameFields(ZvDataPacket(), empty);
  for (int s = 0; s < kLifeStates; ++s) {
    SCOPED_TRACE(s);
    const ZvDataPacket src = lifeState(s);
    const ZvDataPacket expected = builtCopy(src);
    ZvDataPacket cppCopy(src);
    expectSameFields(cppCopy, expected);
    // Construct and destruct of every state give the empty packet.
    ZvDataPacket constructed = lifeState(s), destructed = lifeState(s);
    ZvDataPacket_construct(&constructed);
    ZvDataPacket_destruct(&destructed);
    expectSameFields(constructed, empty);
    expectSameFields(destructed, empty);
    // Copies over every state.
    for (int d = 0; d < kLifeStates; ++d) {
      SCOPED_TRACE(d);
      ZvDataPacket assigned = lifeState(d), copied = lifeState(d), copyConstructed = lifeState(d);
      // Plain assignment is expected to end with storage of exactly the right size, whatever the
      // destination had. The two C-level copies may keep the destination's storage.
      assigned = src;
      ZvDataPacket_copy(&copied, &src);
      ZvDataPacket_copyConstruct(&copyConstructed, &src);
      expectSameFields(assigned, expected);
      // Items go into the destination's storage when it has room for them.
      ZvDataPacket expectedCopy = builtCopy(src);
      const ZvDataPacket dst = lifeState(d);
      if (src.items.size && dst.items.data && dst.items.reserved >= src.items.size)
        expectedCopy.items.reserved = dst.items.reserved;
      expectSameFields(copied, expectedCopy);
      expectSameFields(copyConstructed, expectedCopy);
      if (src.items.size) {
        // Equal items must not mean shared storage, or a later change to one packet would reach
        // the other.
        EXPECT_NE(copied.items.data, src.items.data);
      }
    }
    // Onto itself: a copy changes nothing, a copy construction starts empty.
    ZvDataPacket self = lifeState(s);
    ZvDataPacket_copy(&self, &self);
    // State 3 is the exception because copying a packet onto itself must keep its spare storage,
    // which builtCopy leaves out.
    expectSameFields(self, s == 3 ? lifeState(3) : expected);
    ZvDataPacket_copyConstruct(&self, &self);
    expectSameFields(self, empty);
  }
  const ZvDataPacket withStorage = lifeState(3);
  // Confirms that state 3 really is storage without items; otherwise the cases above would test
  // nothing special.
  EXPECT_EQ(withStorage.items.size, 0u);
  EXPECT_NE(withStorage.items.data, nullptr);
}

// Copies into destinations of every size, then the bulk setter on the copy: the copy
// keeps the destination's storage exactly when it has room, and both give the fields and
// items of a copy into a fresh packet (setItems there replacing in place and appending).
TEST(ZvDataPacket, CopyIntoStorageOfAnySizeThenSetItems) {
  Bytes raw(64);
  // A different value at each position, so shifted bytes are noticed.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  const ZvReal q[4] = {0.5, -0.5, 0.25, 1.0}, a[3] = {1, 2, 3};
  const uint8_t status[4] = {0, 1, 0, 2};
  const std::vector<ZvDataPacketItem> list = {
      {ZV_DID_QUATERNION | ZV_FORMAT_FLOAT64, q, 4, nullptr, 0},     // added
      {ZV_DID_STATUS_WORD, nullptr, 0, status, 4},                   // replaced in place
      {ZV_DID_FREE_ACCELERATION | ZV_FORMAT_FLOAT64, a, 3, nullptr, 0}};  // added
  ZvDataPacket src;
  assignItems(&src, itemList(3, [n = 0]() mutable { return static_cast<uint16_t>(0x1010 + 0x10 * n++); },
                             [] { return static_cast<uint8_t>(6); }, raw),
              false);
  ZvDataPacket_setStatus(&src, 5);
  src.sampleCounter = 12;
  src.arrivalTime = 34;
  src.deviceId = ZvDeviceId_make(0x0360005B);
  // Three items of 9 bytes and a status word of 7 make 34 bytes.
  const ZvSize n = src.items.size;
  ZvDataPacket fresh;
  ZvDataPacket_copy(&fresh, &src);
  ZvDataPacket freshSet = fresh;
  ZvDataPacket_setItems(&freshSet, list.data(), static_cast<int>(list.size()));
  // A destination before the copy. kept says whether its storage must survive, which is when it
  // holds at least the source's 34 bytes.
  struct Case {
    const char* name;
    ZvSize reserved;  // of the destination's storage, 0: none
    ZvSize size;      // its items
    bool kept;
  } const cases[] = {
      {"no storage", 0, 0, false},         {"smaller, empty", n - 1, 0, false},
      {"smaller, items", n - 1, n - 1, false}, {"same size", n, n, true},
      {"larger, empty", n + 40, 0, true},  {"larger than the set items need", 400, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvDataPacket dst;
    // Without this the destination would get storage even in the case that is meant to have none.
    if (c.reserved) {
      assignItems(&dst, Bytes(raw.begin(), raw.begin() + c.size), false);
      ZvArray_reserve(&dst.items, c.reserved);
    }
    dst.sampleCounter = 99;
    const void* storage = dst.items.data;
    ZvDataPacket_copy(&dst, &src);
    EXPECT_EQ(dst.items.data == storage, c.kept);
    EXPECT_EQ(dst.items.reserved, c.kept ? c.reserved : n);
    ZvDataPacket expected = builtCopy(src);
    // The capacity was checked on its own just above; it is taken over here so that the comparison
    // covers the other fields.
    expected.items.reserved = dst.items.reserved;
    expectSameFields(dst, expected);
    ZvDataPacket_setItems(&dst, list.data(), static_cast<int>(list.size()));
    // The set adds a quaternion of 35 bytes and an acceleration of 27, giving 96 in all. The
    // storage of 74 bytes must grow to exactly that, while the one of 400 stays as it is.
    EXPECT_EQ(dst.items.reserved, std::max(dst.items.size, c.kept ? c.reserved : n));
    expected = freshSet;
    expected.items.reserved = dst.items.reserved;
    expectSameFields(dst, expected);
  }
}

// Items whose bytes or values lie in the packet's own storage are read as they were
// before the call, whatever the call overwrites or moves.
TEST(ZvDataPacket, SetItemsFromThePacketsOwnBytes) {
  struct Case {
    const char* name;
    ZvSize spare;      // storage past the items
    int first, second; // item indexes whose data the new items take
  } const cases[] = {
      {"exact storage, appended", 0, 0, 1},
      {"spare storage, appended", 64, 0, 1},
      {"in place, each other's data", 64, 1, 0},
  };
  Bytes raw(16);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(0x30 + i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvDataPacket p;
    // Two items of 4 data bytes each, so item k starts at 7k and its data at 7k + 3.
    assignItems(&p, itemList(2, [k = 0]() mutable { return static_cast<uint16_t>(0x1010 + 0x10 * k++); },
                             [] { return static_cast<uint8_t>(4); }, raw),
                false);
    // With no spare room the appended items force new storage while their data still lies in the
    // old one.
    ZvArray_reserve(&p.items, p.items.size + c.spare);
    ZvDataPacket single = p;
    // Taken after the reserve call, which may have moved the bytes.
    const uint8_t* b = static_cast<const uint8_t*>(p.items.data);
    const Bytes before(b, b + p.items.size);
    // In place: the kinds of the packet's items; appended: new kinds.
    const bool inPlace = c.first == 1;
    const std::vector<ZvDataPacketItem> list = {
        {static_cast<ZvDataIdentifier>(inPlace ? 0x1010 : 0x3010), nullptr, 0, b + 7 * c.first + 3, 4},
        {static_cast<ZvDataIdentifier>(inPlace ? 0x1020 : 0x3020), nullptr, 0, b + 7 * c.second + 3, 4}};
    // The same list pointing at a copy made beforehand, which gives the result expected if the
    // sources are read before anything is written.
    const std::vector<ZvDataPacketItem> copies = {
        {list[0].id, nullptr, 0, before.data() + 7 * c.first + 3, 4},
        {list[1].id, nullptr, 0, before.data() + 7 * c.second + 3, 4}};
    ZvDataPacket_setItems(&p, list.data(), static_cast<int>(list.size()));
    setOneByOne(&single, copies);
    expectSamePacket(p, single);
  }
}

// The bulk setter builds its index while writing: it must be the one reindexing gives,
// and from an empty packet every field must be what the one-by-one setters leave.
TEST(ZvDataPacket, SetItemsIndexIsTheReindexedOne) {
  std::mt19937 rng(11);
  const ZvReal values[4] = {1.5, -2.25, 1e6, 0.0};
  Bytes raw(40, 0xA5);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    ZvDataPacket start;
    // Odd rounds start from a packet with items, even rounds from an empty one.
    if (round % 2) {
      int next = 0;  // distinct kinds, some repeated
      const Bytes bytes = itemList(
          round % 10 == 1 ? 36 : static_cast<int>(rng() % 6),
          [&] { return static_cast<uint16_t>(((rng() % 3 ? ++next : rng() % 8 + 1) << 4) | (rng() & 3)); },
          [&] { return static_cast<uint8_t>(rng() % 10); }, raw);
      assignItems(&start, bytes, rng() % 3 == 0);
    }
    // Forty items occur in rounds divisible by 8. Those rounds are even, so the packet starts
    // empty, and the kinds are then numbered from 1 without repeats.
    const int n = round % 8 == 0 ? 40 : static_cast<int>(rng() % 9);
    std::vector<ZvDataPacketItem> list;
    for (int i = 0; i < n; ++i) {
      const ZvDataIdentifier id = ((round % 4 ? rng() % 10 + 1 : i + 1) << 4) | (rng() & 0xF);
      if (rng() % 2)
        list.push_back({id, values, static_cast<int>(rng() % 5), nullptr, 0});
      else
        list.push_back({id, nullptr, 0, raw.data(), rng() % 20});
    }
    ZvDataPacket bulk = start;
    ZvDataPacket_setItems(&bulk, list.data(), n);
    ZvDataPacket reindexed = bulk;
    ZvDataPacket_reindex(&reindexed);
    // All fields are compared, so the setter must also leave unused index entries as a rebuild
    // leaves them.
    expectSameFields(bulk, reindexed);
    if (!start.items.size) {
      ZvDataPacket single;
      setOneByOne(&single, list);
      // This includes the storage capacity: one call and many calls must reserve the same amount.
      expectSameFields(bulk, single);
    }
    if (n == 40 && !start.items.size) {
      // Forty different kinds do not fit the index, so it has to be marked as unusable rather than
      // filled in part.
      EXPECT_EQ(bulk.indexCount, ZV_DATA_PACKET_INDEX_UNUSABLE);
    }
  }
}

}  // namespace
