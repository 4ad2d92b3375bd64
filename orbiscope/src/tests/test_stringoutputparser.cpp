// The string-output parser: the first sentence of a block as a data packet.
#include "stringoutputparser.h"

#include "nmea_test_helpers.h"

#include "zvtypes/zvenums.h"
#include "zvtypes/zvrotation.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

using nmea::StringOutputParser;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes over the packet struct it is given and destructs it once, when the wrapper goes out of
// scope. The parse helpers return it as a temporary, so keep results in const locals and don't
// copy them: a copy would bring a second ZvDataPacket_destruct for the same packet.
struct Packet {
  explicit Packet(ZvDataPacket const& p) : packet(p) {}
  ~Packet() { ZvDataPacket_destruct(&packet); }
  ZvDataPacket packet;
  bool empty() const { return ZvDataPacket_empty(&packet) != 0; }
  // The id is asked for with a zero last hex digit, while PacketBytes shows the same item stored
  // as 203b. The lookup has to disregard that digit for this to hold; the same goes for 0x2010
  // below, stored as 201b.
  bool hasEuler() const { return ZvDataPacket_containsItem(&packet, 0x2030) != 0; }
  bool hasQuaternion() const { return ZvDataPacket_containsItem(&packet, 0x2010) != 0; }
  // The getter's result is dropped, so ask hasEuler() first, as expectEuler does, to tell an
  // absent item from real angles.
  ZvEuler euler() const {
    ZvEuler e{};
    ZvDataPacket_orientationEuler(&packet, &e, ZV_CS_NWU);
    return e;
  }
  // Fits getters that take just a packet and a vector; the velocity getter needs a coordinate
  // system too and is called directly. The getter's result is dropped, so a test that cares
  // whether the item exists must check that separately.
  ZvVector3 vector(int (*get)(ZvDataPacket const*, ZvVector*)) const {
    ZvVector3 v;
    get(&packet, &v);
    return v;
  }
  // The buffer bounds both arguments: count may be at most 16 and index at most 15. It starts as
  // zeros, so a slot the getter doesn't write reads as 0.
  double item(int id, int index = 0, int count = 1) const {
    double values[16] = {};
    ZvDataPacket_values(&packet, id, values, count);
    return values[index];
  }
};

// Passes the block by size and not as a C string, so zero bytes in binary blocks get through. This
// overload lets a test run several blocks through one parser and notice anything carried over.
Packet parse(StringOutputParser const& parser, std::string const& block) {
  ZvByteArray bytes;
  ZvArray_assign(&bytes, block.size(), block.data());
  return Packet(parser.parseData(bytes));
}

Packet parse(std::string const& block) {
  StringOutputParser parser;
  return parse(parser, block);
}

// The ASSERT leaves this helper, not the calling test: without an Euler item the angle checks are
// skipped, the failure is recorded and the caller goes on. It also forces the void return type.
void expectEuler(Packet const& p, double roll, double pitch, double yaw) {
  ASSERT_TRUE(p.hasEuler());
  ZvEuler const e = p.euler();
  EXPECT_NEAR(e.roll, roll, 1e-9);
  EXPECT_NEAR(e.pitch, pitch, 1e-9);
  EXPECT_NEAR(e.yaw, yaw, 1e-9);
}

}  // namespace

// At most one full turn is added or taken away, so 270 becomes -90 and -181 becomes 179, but 600
// becomes 240 and not -120. Both ends of the range stay as they are: 180 is not turned into -180,
// nor the reverse.
TEST(StringOutputParser, HeadingsWrapOnce) {
  struct Case {
    char const* heading;
    double yaw;
  };
  for (Case const& c : {Case{"90.0", 90}, Case{"270.0", -90}, Case{"540.0", 180}, Case{"600.0", 240},
                        Case{"-181", 179}, Case{"180", 180}, Case{"-180", -180}}) {
    SCOPED_TRACE(c.heading);
    Packet const p = parse(nmeaSentence(std::string("HEHDT,") + c.heading + ",T"));
    expectEuler(p, 0, 0, c.yaw);
    Packet const m = parse(nmeaSentence(std::string("HCHDM,") + c.heading + ",M"));
    expectEuler(m, 0, 0, c.yaw);
  }
}

// The first "$" followed by letters decides the result. If that sentence is damaged or of an
// unknown kind, the packet is empty, and the parser does not go on to a good sentence behind it.
TEST(StringOutputParser, FirstSentenceStartCounts) {
  std::string const hehdt = nmeaSentence("HEHDT,90.0,T");
  std::string const phtro = nmeaSentence("PHTRO,10,M,20,T");
  expectEuler(parse("abc" + hehdt), 0, 0, 90);
  expectEuler(parse(hehdt + phtro), 0, 0, 90);
  EXPECT_TRUE(parse(nmeaSentenceBadChecksum("HEHDT,90.0,T") + phtro).empty());
  EXPECT_TRUE(parse(nmeaSentence("GPGSV,1,1,00") + hehdt).empty());  // an unknown kind counts too
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("no sentence here\r\n").empty());
  // The explicit length is needed because the literal starts with a zero byte; without it the
  // string would be empty and this would repeat the case of the empty block.
  EXPECT_TRUE(parse(std::string("\x00\x91", 2)).empty());
  expectEuler(parse("$1" + hehdt), 0, 0, 90);  // "$" without letters is skipped
  // The parser object keeps nothing from one block to the next.
  StringOutputParser parser;
  // The second number of the sentence is the roll and the first the pitch, hence 20 before 10
  // here. The noise that follows must not bring this packet back.
  expectEuler(parse(parser, phtro), 20, 10, 0);
  EXPECT_TRUE(parse(parser, "noise").empty());
  expectEuler(parse(parser, hehdt), 0, 0, 90);
}

TEST(StringOutputParser, AttitudeSentences) {
  // The roll of 200 is wrapped like a heading, 200 - 360 = -160.
  expectEuler(parse(nmeaSentence("PHTRO,-10.5,P,200,T")), -160, -10.5, 0);
  // One missing angle drops the whole Euler item; it is not filled in with zero.
  EXPECT_FALSE(parse(nmeaSentence("PHTRO,,P,200,T")).hasEuler());
  // Pitch comes first in this sentence, then roll, then heading: 359.75 - 360 = -0.25. The
  // sentence has no checksum and is still accepted.
  expectEuler(parse("$PRDID,-1.25,2.5,359.75\r\n"), 2.5, -1.25, -0.25);
  // The digits are hundredths of a degree: 035000 is 350.00 and wraps to -10, -0345 is a roll of
  // -3.45 and 0678 a pitch of 6.78.
  expectEuler(parse(":035000 -0012S-0345  0678F\r\n"), -3.45, 6.78, -10);
  // Also hundredths, with the sign of the pitch reversed: 1000 gives a roll of 10, 500 a pitch of
  // -5 and 35000 a yaw of 350 - 360 = -10. The third argument has no part in the angles.
  expectEuler(parse(em1000(1000, 500, 12345, 35000)), 10, -5, -10);
  // Roll 100 and pitch -200 are hundredths and keep their signs here, unlike in the binary block
  // above.
  expectEuler(parse(nmeaSentence("PTCF,35000,T,100,-200,1.5,2.5")), 1, -2, -10);
  // Empty rates after valid angles read as zero and the rate item is still written. The zeros
  // alone would not prove that, so the presence of the item is checked as well.
  Packet const ptcf = parse(nmeaSentence("PTCF,1,T,2,3,,"));
  ZvVector3 const rate = ptcf.vector(ZvDataPacket_calibratedGyroscopeData);
  EXPECT_EQ(rate.storage[0], 0.0);
  EXPECT_EQ(rate.storage[1], 0.0);
  EXPECT_EQ(rate.storage[2], 0.0);
  EXPECT_TRUE(ZvDataPacket_containsCalibratedGyroscopeData(&ptcf.packet));
  // The reverse case: no angles, but the rates are there and come through unscaled.
  ZvVector3 const ptcfRate = parse(nmeaSentence("PTCF,,T,,,1.5,2.5")).vector(ZvDataPacket_calibratedGyroscopeData);
  EXPECT_EQ(ptcfRate.storage[0], 1.5);
  EXPECT_EQ(ptcfRate.storage[1], 2.5);
  // Only the first number counts, 190 - 360 = -170; the values before E and W are not added to it.
  expectEuler(parse(nmeaSentence("HCHDG,190,1,E,2,W")), 0, 0, -170);
}

TEST(StringOutputParser, RatesTemperatureVelocity) {
  // The sentence gives degrees per minute. 60 of them are 1 degree per second, or pi / 180 radians
  // per second, and the sign is reversed on the z axis.
  ZvVector3 const rot = parse(nmeaSentence("HEROT,60,A")).vector(ZvDataPacket_calibratedGyroscopeData);
  EXPECT_EQ(rot.storage[0], 0.0);
  EXPECT_EQ(rot.storage[1], 0.0);
  EXPECT_NEAR(rot.storage[2], -kPi / 180, 1e-15);
  // Here an empty rate means no item at all, whereas PTCF with valid angles writes zeros.
  Packet const noRate = parse(nmeaSentence("HEROT,,A"));
  EXPECT_FALSE(ZvDataPacket_containsCalibratedGyroscopeData(&noRate.packet));

  Packet const t = parse(nmeaSentence("HCMTW,-12.5,C"));
  EXPECT_EQ(ZvDataPacket_temperature(&t.packet), -12.5);

  Packet const v = parse(nmeaSentence("ZVVEL,1.5,-2.5,0.25"));
  ZvVector3 vel;
  // Stops the test if there is no velocity, because vel has no set value until the getter fills
  // it.
  ASSERT_TRUE(ZvDataPacket_velocity(&v.packet, &vel, ZV_CS_NWU));
  EXPECT_EQ(vel.storage[0], 1.5);
  EXPECT_EQ(vel.storage[1], -2.5);
  EXPECT_EQ(vel.storage[2], 0.25);
  // One empty component drops the whole velocity, so a partial vector is never reported.
  EXPECT_TRUE(parse(nmeaSentence("ZVVEL,1.5,,0.25")).empty());
}

TEST(StringOutputParser, Psoncms) {
  // The numbers run in groups: four for the quaternion, three each for acceleration, gyroscope and
  // magnetic field, then the temperature. q.y is the third number, so the quaternion starts with
  // w.
  Packet const full = parse(nmeaSentence("PSONCMS,0.5,0.5,-0.5,0.5,0.1,0.2,9.8,0.01,0.02,0.03,0.4,0.5,0.6,25.5"));
  ASSERT_TRUE(full.hasQuaternion());
  ZvQuaternion q{};
  ZvDataPacket_orientationQuaternion(&full.packet, &q, ZV_CS_NWU);
  EXPECT_NEAR(q.w, 0.5, 1e-12);
  EXPECT_NEAR(q.y, -0.5, 1e-12);
  EXPECT_EQ(full.vector(ZvDataPacket_calibratedAcceleration).storage[2], 9.8);
  EXPECT_EQ(full.vector(ZvDataPacket_calibratedGyroscopeData).storage[1], 0.02);
  EXPECT_EQ(full.vector(ZvDataPacket_calibratedMagneticField).storage[0], 0.4);
  EXPECT_EQ(ZvDataPacket_temperature(&full.packet), 25.5);

  // Groups treat gaps differently. The four empty quaternion fields leave the quaternion out,
  // while the empty middle gyroscope value and the empty temperature become 0 and their items
  // stay.
  Packet const noQuaternion = parse(nmeaSentence("PSONCMS,,,,,1,2,3,4,,6,7,8,9,"));
  EXPECT_FALSE(noQuaternion.hasQuaternion());
  EXPECT_FALSE(noQuaternion.hasEuler());
  EXPECT_EQ(noQuaternion.vector(ZvDataPacket_calibratedAcceleration).storage[0], 1.0);
  EXPECT_EQ(noQuaternion.vector(ZvDataPacket_calibratedGyroscopeData).storage[1], 0.0);
  EXPECT_EQ(noQuaternion.vector(ZvDataPacket_calibratedMagneticField).storage[2], 9.0);
  EXPECT_TRUE(ZvDataPacket_containsItem(&noQuaternion.packet, 0x0810));
  EXPECT_EQ(ZvDataPacket_temperature(&noQuaternion.packet), 0.0);
}

// The published GGA example: 48 deg 07.038' N, 11 deg 31.000' E.
TEST(StringOutputParser, PublishedGgaExample) {
  Packet const p = parse("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
  ASSERT_FALSE(p.empty());
  ZvVector position;
  ZvVector_construct(&position, 0, nullptr);
  ASSERT_TRUE(ZvDataPacket_latitudeLongitude(&p.packet, &position));
  ASSERT_EQ(position.size, 2u);
  // The last two digits before the point and the fraction are minutes: 4807.038 is 48 + 7.038 / 60
  // = 48.1173.
  EXPECT_NEAR(position.data[0], 48.1173, 1e-9);
  EXPECT_NEAR(position.data[1], 11.0 + 31.0 / 60.0, 1e-12);
  EXPECT_NEAR(position.data[1], 11.5167, 1e-4);
  ZvVector_destruct(&position);
  // This item holds the height as sent, 545.4. The altitude getter below returns the height plus
  // the geoid separation, 545.4 + 46.9 = 592.3.
  EXPECT_NEAR(p.item(0x5010), 545.4, 1e-9);
  EXPECT_NEAR(ZvDataPacket_altitude(&p.packet), 545.4 + 46.9, 1e-9);
  ZvTimeInfo t{};
  ASSERT_TRUE(ZvDataPacket_utcTime(&p.packet, &t));
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 35);
  EXPECT_EQ(t.second, 19);
  EXPECT_EQ(t.nanoseconds, 0u);
  // GGA has a time of day but no date, so the year stays 0 although the time is marked valid.
  EXPECT_EQ(t.year, 0);
  EXPECT_TRUE(t.valid);
}

TEST(StringOutputParser, PositionsAndTimes) {
  // Leaves lat and lon untouched and returns false if there is no position. There is a single way
  // out, so the vector is destructed in either case.
  auto latLon = [](Packet const& p, double& lat, double& lon) {
    ZvVector v;
    ZvVector_construct(&v, 0, nullptr);
    bool const ok = ZvDataPacket_latitudeLongitude(&p.packet, &v) && v.size == 2;
    if (ok) {
      lat = v.data[0];
      lon = v.data[1];
    }
    ZvVector_destruct(&v);
    return ok;
  };
  double lat = 0, lon = 0;
  Packet const south = parse(nmeaSentence("GPGGA,000001.5,3351.5,S,15112.0,W,1,05,1.2,-10.5,M,-20.25,M,,"));
  ASSERT_TRUE(latLon(south, lat, lon));
  // S and W make the whole value negative, minutes included: 3351.5 S is -(33 + 51.5 / 60), about
  // -33.858.
  EXPECT_NEAR(lat, -(33 + 51.5 / 60), 1e-12);
  EXPECT_NEAR(lon, -(151 + 12.0 / 60), 1e-12);
  // Both parts may be negative: -10.5 + -20.25 = -30.75.
  EXPECT_NEAR(ZvDataPacket_altitude(&south.packet), -30.75, 1e-12);
  ZvTimeInfo t{};
  ASSERT_TRUE(ZvDataPacket_utcTime(&south.packet, &t));
  EXPECT_EQ(t.nanoseconds, 500000000u);

  // An empty geoid separation: the time only.
  Packet const noGeoid = parse(nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,"));
  EXPECT_TRUE(ZvDataPacket_containsUtcTime(&noGeoid.packet));
  EXPECT_FALSE(latLon(noGeoid, lat, lon));
  EXPECT_FALSE(ZvDataPacket_containsAltitude(&noGeoid.packet));

  // An unknown hemisphere letter: no position.
  Packet const badLetter = parse(nmeaSentence("GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  // Only the position goes: PacketBytes has the same sentence with both height items still in the
  // packet.
  EXPECT_FALSE(latLon(badLetter, lat, lon));

  Packet const rmc = parse(nmeaSentence("GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A"));
  ASSERT_TRUE(latLon(rmc, lat, lon));
  EXPECT_NEAR(lat, -(37 + 51.65 / 60), 1e-12);
  EXPECT_NEAR(lon, 145 + 7.36 / 60, 1e-12);
  // t still holds the time of the earlier packet, so the getter must succeed before its fields are
  // compared; otherwise old values would be checked.
  ASSERT_TRUE(ZvDataPacket_utcTime(&rmc.packet, &t));
  // The date 130998 is read as day, month and two-digit year: 13 September 1998.
  EXPECT_EQ(t.year, 1998);
  EXPECT_EQ(t.month, 9);
  EXPECT_EQ(t.day, 13);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.nanoseconds, 750000000u);

  // ZDA sends day, month and a four-digit year as separate fields, so 04,07,2002 is 4 July.
  Packet const zda = parse(nmeaSentence("GPZDA,201530.25,04,07,2002,00,00"));
  ASSERT_TRUE(ZvDataPacket_utcTime(&zda.packet, &t));
  EXPECT_EQ(t.year, 2002);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.day, 4);
  EXPECT_EQ(t.second, 30);
  EXPECT_EQ(t.nanoseconds, 250000000u);
  // A year that is out of range or written with an exponent drops the packet. The next value is 2
  // to the 32nd, which would turn into 0 if it were simply cut to 32 bits.
  EXPECT_TRUE(parse(nmeaSentence("GPZDA,201530,04,07,1e9,00,00")).empty());
  EXPECT_TRUE(parse(nmeaSentence("GPZDA,201530,04,07,4294967296,00,00")).empty());
}

// The packet of every kind, byte for byte as the data-packet setters write it (float64
// values, big-endian), with the index the packet builds for those bytes.
TEST(StringOutputParser, PacketBytes) {
  // The expected hex is a run of items, each with a two-byte id, a length byte and the payload.
  // 203b18 announces 0x18 = 24 bytes, three float64 values. An empty string means that no item is
  // written.
  struct Case {
    std::string block;
    char const* items;  // hex
  };
  // Each length must match its literal, line end included, since a larger one would read past it;
  // the binary block needs it because it starts with a zero byte. In that block the numbers are
  // little-endian: e8 03 is 1000, a roll of 10, and 0c fe is -500, a pitch of 5 once the sign is
  // reversed.
  Case const cases[] = {
      {std::string("$HCHDM,238.5,M*25\r\n", 19), "203b1800000000000000000000000000000000c05e600000000000"},
      {std::string("$HCHDM,,M*07\r\n", 14), ""},
      {std::string("$HCHDG,101.1,2.5,E,3.5,W*50\r\n", 29), "203b18000000000000000000000000000000004059466666666666"},
      {std::string("$PHTRO,10.37,P,177.62,T*65\r\n", 28), "203b18406633d70a3d70a44024bd70a3d70a3d0000000000000000"},
      {std::string("$PHTRO,-10.5,P,200,T*50\r\n", 25), "203b18c064000000000000c0250000000000000000000000000000"},
      {std::string("$HCMTW,-12.5,C*33\r\n", 19), "081308c029000000000000"},
      {std::string("$PRDID,-1.25,+2.5,359.75\r\n", 26), "203b184004000000000000bff4000000000000bfd0000000000000"},
      {std::string("$PSONCMS,0.5,0.5,-0.5,0.5,0.1,0.2,9.8,0.01,0.02,0.03,0.4,0.5,0.6,25.5*75\r\n", 74), "201b203fe00000000000003fe0000000000000bfe00000000000003fe00000000000004023183fb999999999999a3fc999999999999a402399999999999a8023183f847ae147ae147b3f947ae147ae147b3f9eb851eb851eb8c023183fd999999999999a3fe00000000000003fe33333333333330813084039800000000000"},
      {std::string("$PSONCMS,,,,,1,2,3,4,,6,7,8,9,*5B\r\n", 35), "4023183ff000000000000040000000000000004008000000000000802318401000000000000000000000000000004018000000000000c02318401c000000000000402000000000000040220000000000000813080000000000000000"},
      {std::string(":001234 -0012S-0345  0678F\r\n", 28), "203b18c00b99999999999a401b1eb851eb851f4028ae147ae147ae"},
      {std::string("\x00" "\x90" "\xe8" "\x03" "\x0c" "\xfe" "\x07" "\x00" "\xb8" "\x88" "", 10), "203b1840240000000000004014000000000000c024000000000000"},
      {std::string("$HEHDT,123.4,T*2B\r\n", 19), "203b1800000000000000000000000000000000405ed9999999999a"},
      {std::string("$HEROT,-60.5,A*35\r\n", 19), "802318000000000000000000000000000000003f92056739023c66"},
      {std::string("$HEROT,,A*05\r\n", 14), ""},
      {std::string("$PTCF,1234,T, 100,-200, 3.5,4.5*78\r\n", 36), "203b183ff0000000000000c0000000000000004028ae147ae147ae802318400c00000000000040120000000000000000000000000000"},
      {std::string("$PTCF,,T,,,1.5,2.5*56\r\n", 23), "8023183ff800000000000040040000000000000000000000000000"},
      {std::string("$PTCF,1,T,2,3,,*65\r\n", 20), "203b183f947ae147ae147b3f9eb851eb851eb83f847ae147ae147b802318000000000000000000000000000000000000000000000000"},
      {std::string("$ZVVEL,1.5,-2.5,0.25*48\r\n", 25), "d01b183ff8000000000000c0040000000000003fd0000000000000"},
      {std::string("$ZVVEL,1.5,,0.25*4C\r\n", 21), ""},
      {std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", 67), "10100c00000000000000000c23130150431040480f03afb7e90f402708888888888950130840810b33333333335023084082826666666666"},
      {std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,*52\r\n", 63), "10100c00000000000000000c231301"},
      {std::string("$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*51\r\n", 67), "10100c00000000000000000c23130150130840810b33333333335023084082826666666666"},
      {std::string("$GPZDA,201530.25,04,07,2002,00,00*67\r\n", 38), "10100c0ee6b28007d20704140f1e01"},
      {std::string("$GPRMC,081836.75,A,3751.65,S,14507.36,E,000.0,360.0,130998,011.3,E,A*23\r\n", 73), "10100c2cb4178007ce090d08122401504310c042ee2fc962fc96406223ece2a53491"},
      {std::string("$GPRMC,081836.75,A,,S,14507.36,E,000.0,360.0,130998,011.3,E,A*0E\r\n", 66), "10100c2cb4178007ce090d08122401"},
      {std::string("abc$HEHDT,90.0,T*16\r\n", 21), "203b18000000000000000000000000000000004056800000000000"},
  };
  // One parser for all the cases, so anything left from one block would show up in the bytes of
  // the next.
  StringOutputParser parser;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.block);
    Packet const p = parse(parser, c.block);
    std::string hex;
    for (ZvSize i = 0; i < p.packet.items.size; ++i) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t const*>(p.packet.items.data)[i]);
      hex += digits;
    }
    EXPECT_EQ(hex, c.items);
    // Rebuilds the index on a copy from the finished bytes, leaving p's own index as the parser
    // left it, so that the two can be compared.
    ZvDataPacket reindexed = p.packet;
    ZvDataPacket_reindex(&reindexed);
    EXPECT_EQ(p.packet.indexedSize, reindexed.indexedSize);
    ASSERT_EQ(p.packet.indexCount, reindexed.indexCount);
    // Runs over the full index size and not just indexCount, so unused slots must match too.
    for (uint16_t i = 0; i < ZV_DATA_PACKET_INDEX_SIZE; ++i) {
      EXPECT_EQ(p.packet.index[i].id, reindexed.index[i].id);
      EXPECT_EQ(p.packet.index[i].offset, reindexed.index[i].offset);
    }
  }
}

// Numbers read the same whatever the process locale says about decimal separators.
TEST(StringOutputParser, NumbersIgnoreTheLocale) {
  char const* const previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the pointer from setlocale may become invalid with the next setlocale
  // call.
  std::string const saved = previous ? previous : "C";
  // A failed setlocale leaves the locale as it was, so nothing has to be restored before skipping.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale";
  Packet const p = parse(nmeaSentence("HEHDT,123.25,T"));
  // A 1 with 400 zeros is far above the largest double, about 1.8e308. Such a number has to read
  // as infinity under this locale too.
  Packet const huge = parse(nmeaSentence("HCMTW,1" + std::string(400, '0') + ".5,C"));
  // Restored as soon as both blocks are parsed, so the checks and later tests run in the old
  // locale.
  std::setlocale(LC_ALL, saved.c_str());
  expectEuler(p, 0, 0, 123.25);
  EXPECT_TRUE(std::isinf(ZvDataPacket_temperature(&huge.packet)));
}

TEST(StringOutputParser, DegreeConversion) {
  double d = 0;
  EXPECT_TRUE(StringOutputParser::toDegrees(4807.038, 'N', 'N', 'S', d));
  EXPECT_NEAR(d, 48.1173, 1e-12);
  EXPECT_TRUE(StringOutputParser::toDegrees(4807.038, 'S', 'N', 'S', d));
  EXPECT_NEAR(d, -48.1173, 1e-12);
  // A value below 100 has no degrees, only minutes: 0.6 / 60 = 0.01.
  EXPECT_TRUE(StringOutputParser::toDegrees(0.6, 'E', 'E', 'W', d));
  EXPECT_NEAR(d, 0.01, 1e-15);
  // A marker value: a refused letter, here a lower-case one, must return false and leave the
  // output as it was.
  d = 7;
  EXPECT_FALSE(StringOutputParser::toDegrees(4807.038, 'n', 'N', 'S', d));
  EXPECT_EQ(d, 7.0);
  // Only one turn is applied: -540 + 360 = -180 and 541 - 360 = 181, the latter still above 180.
  EXPECT_EQ(StringOutputParser::wrapAngle(-540), -180);
  EXPECT_EQ(StringOutputParser::wrapAngle(541), 181);
}

// Sentences generated and parsed by pynmea2 (reference/gen_nmea_reference.py).
TEST(StringOutputParser, AgreesWithPynmea2) {
  std::ifstream in(ZV_TEST_SOURCE_DIR "/tests/reference/nmea_reference.txt");
  ASSERT_TRUE(in.good());
  StringOutputParser parser;
  std::string line;
  // Counts the compared lines. Without the minimum at the end, a reference file with no sentences
  // in it would pass with nothing checked.
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // sentence<TAB>year month day hour minute second microsecond latitude longitude
    size_t const tab = line.find('\t');
    // The line end was removed by getline and the reference line has a tab there, so it is put
    // back for the parser.
    std::string const sentence = line.substr(0, tab) + "\r\n";
    std::istringstream fields(line.substr(tab + 1));
    int year, month, day, hour, minute, second, microsecond;
    // Read as text because "-" marks a sentence without a position, which could not be read as a
    // number.
    std::string lat, lon;
    fields >> year >> month >> day >> hour >> minute >> second >> microsecond >> lat >> lon;
    SCOPED_TRACE(sentence);
    Packet const p = parse(parser, sentence);
    ZvTimeInfo t{};
    ASSERT_TRUE(ZvDataPacket_utcTime(&p.packet, &t));
    EXPECT_EQ(t.year, year);
    EXPECT_EQ(t.month, month);
    EXPECT_EQ(t.day, day);
    EXPECT_EQ(t.hour, hour);
    EXPECT_EQ(t.minute, minute);
    EXPECT_EQ(t.second, second);
    // Both sides are cut to hundredths of a second: 0.75 s gives 750000000 / 10000000 = 75 and
    // 750000 / 10000 = 75.
    EXPECT_EQ(t.nanoseconds / 10000000u, static_cast<unsigned>(microsecond / 10000));
    ZvVector v;
    ZvVector_construct(&v, 0, nullptr);
    bool const hasPosition = ZvDataPacket_latitudeLongitude(&p.packet, &v) && v.size == 2;
    EXPECT_EQ(hasPosition, lat != "-");
    // Both conditions are needed: the first keeps from reading an unfilled vector, the second
    // keeps "-" away from std::stod, which would throw.
    if (hasPosition && lat != "-") {
      EXPECT_NEAR(v.data[0], std::stod(lat), 1e-9);
      EXPECT_NEAR(v.data[1], std::stod(lon), 1e-9);
    }
    ZvVector_destruct(&v);
    ++checked;
  }
  EXPECT_GE(checked, 100);
}
