// The simulated field follows the calibration in the device's record: R·m + c, the raw
// field while factory values are on, the mapping result written into the record, the
// record written back block by block; a station's units do the same with their own
// records and distortion; a refused message from the world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "devapi_fixture.h"
#include "spexmanager.h"
#include "zorvek_settings.h"
#include "zorvekdeviceapi/zvsimulator.h"

namespace {

class SimCalibrationTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  void adjustWorld(ZvSimWorld& w) override {
    // sim:0 with an undistorted, noise-free field of norm 1 and R = 2 I in its record.
    ZvSimDeviceConfig& d = w.devices[0];
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(identity, identity + 9, d.softIron);
    std::fill(d.hardIron, d.hardIron + 3, 0.0);
    d.magNoise = 0;
    d.recordCalibration = 1;
    for (int i = 0; i < 9; ++i) d.recordRMag[i] = 2 * identity[i];
    // The station's first unit has its own distortion D = 0.5 I: its raw field has norm 2.
    ZvSimDeviceConfig& s = w.devices[3];
    s.magNoise = 0;
    s.unitIron[0] = 1;
    for (int i = 0; i < 9; ++i) s.unitSoftIron[0][i] = 0.5 * identity[i];
    std::fill(s.unitHardIron[0], s.unitHardIron[0] + 3, 0.0);
    s.refuseMessage = 0x62;
  }

  // Field norms of a short measurement of the device (its packets only).
  std::vector<double> measuredNorms(ZvDevice* master, const ZvDeviceId& of) {
    {
      std::lock_guard<std::mutex> l(recorder.mutex);
      recorder.packets.clear();
    }
    EXPECT_TRUE(ZvDevice_gotoMeasurement(master));
    const auto count = [&] {
      std::lock_guard<std::mutex> l(recorder.mutex);
      size_t n = 0;
      for (const ZvDataPacket& p : recorder.packets) n += p.deviceId.number == of.number;
      return n;
    };
    EXPECT_TRUE(waitFor([&] {
      ZvSimulator_advance(50);
      return count() >= 10;
    }));
    EXPECT_TRUE(ZvDevice_gotoConfig(master));
    // Every packet sent so far is delivered: none of them lands in the next measurement.
    EXPECT_TRUE(deliveredSoFar(master, recorder));
    std::vector<double> norms;
    std::lock_guard<std::mutex> l(recorder.mutex);
    for (const ZvDataPacket& p : recorder.packets) {
      ZvVector3 m;
      if (p.deviceId.number != of.number || !ZvDataPacket_calibratedMagneticField(&p, &m)) continue;
      norms.push_back(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
    }
    return norms;
  }

  static void expectAll(const std::vector<double>& norms, double value, const char* what) {
    ASSERT_FALSE(norms.empty()) << what;
    for (double n : norms) EXPECT_NEAR(value, n, 1e-6) << what;
  }

  static bool send(ZvDevice* d, uint8_t mid, const std::vector<uint8_t>& data, ZvMessage* reply) {
    ZvMessage m;
    ZvMessage_constructSized(&m, data.size());
    ZvMessage_setMessageId(&m, mid);
    for (size_t i = 0; i < data.size(); ++i) ZvMessage_setDataByte(&m, i, data[i]);
    return ZvDevice_sendCustomMessage(d, &m, 1, reply, 0) != 0;
  }

  // The 49-byte result: format byte, D column by column, o.
  static std::vector<uint8_t> resultData(double scale) {
    ZvMessage m;
    ZvMessage_constructSized(&m, 49);
    ZvMessage_setDataByte(&m, 0, 1);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) ZvMessage_setDataFloat(&m, 1 + 4 * (3 * c + r), r == c ? static_cast<float>(scale) : 0.f);
    std::vector<uint8_t> out(49);
    for (size_t i = 0; i < 49; ++i) out[i] = ZvMessage_getDataByte(&m, i);
    return out;
  }

  // rMag(0, 0) of the record served through 144; NaN when unreadable.
  static double recordGain(ZvDevice* d, std::vector<uint8_t>* bytes = nullptr) {
    ZvMessage reply;
    if (!send(d, 0x90, {0x00, 0xFF}, &reply)) return NAN;
    std::vector<uint8_t> b(ZvMessage_dataSize(&reply));
    for (size_t i = 0; i < b.size(); ++i) b[i] = ZvMessage_getDataByte(&reply, i);
    if (bytes) *bytes = b;
    SpexManager m;
    if (!m.initializeFromBuffer(b.data(), static_cast<int>(b.size()), true)) return NAN;
    return m.spex()->rMag()(0, 0);
  }

  // Writes a record back block by block (four or five pages) and the end marker.
  static bool writeRecord(ZvDevice* d, const std::vector<uint8_t>& bytes) {
    ZvMessage reply;
    const uint8_t pages = bytes.size() > 4 * 264 ? 5 : 4;
    for (uint8_t page = 0; page < pages; ++page)
      for (uint8_t block = 0; block < 4; ++block) {
        std::vector<uint8_t> data{0, page, block};
        const size_t at = size_t(page) * 264 + size_t(block) * 66;
        for (size_t i = 0; i < 66; ++i) data.push_back(at + i < bytes.size() ? bytes[at + i] : 0);
        if (!send(d, 0x96, data, &reply) || ZvMessage_messageId(&reply) != 0x97) return false;
      }
    return send(d, 0x96, {0xFF}, &reply);
  }
};

}  // namespace

TEST_F(SimCalibrationTest, FieldFollowsTheRecordFactoryValuesAndTheWrittenResult) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  const ZvDeviceId id = ZvDevice_deviceId(d);
  expectAll(measuredNorms(d, id), 2.0, "record R = 2 I");
  std::vector<uint8_t> original;
  EXPECT_DOUBLE_EQ(2.0, recordGain(d, &original));
  ZvMessage reply;
  // Factory values: the raw field, the record unchanged.
  ASSERT_TRUE(send(d, 0xDE, {0x00}, &reply));
  EXPECT_EQ(0xDF, ZvMessage_messageId(&reply));
  expectAll(measuredNorms(d, id), 1.0, "factory values");
  EXPECT_DOUBLE_EQ(2.0, recordGain(d));
  // A result D = 0.5 I goes into the record and ends factory values.
  ASSERT_TRUE(send(d, 0xDE, resultData(0.5), &reply));
  expectAll(measuredNorms(d, id), 0.5, "written result");
  EXPECT_DOUBLE_EQ(0.5, recordGain(d));
  // A wrong length is refused and changes nothing.
  EXPECT_FALSE(send(d, 0xDE, {0x00, 0x01}, &reply));
  // Factory values again, then the old record written back: the field follows it.
  ASSERT_TRUE(send(d, 0xDE, {0x00}, &reply));
  ASSERT_TRUE(writeRecord(d, original));
  expectAll(measuredNorms(d, id), 2.0, "record written back");
  EXPECT_DOUBLE_EQ(2.0, recordGain(d));
}

TEST_F(SimCalibrationTest, FieldIsTheRecordsAffineMapOfTheRawField) {
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  ZvSimDeviceConfig& c = w.devices[0];
  c.recordCalibration = 1;
  const double r[9] = {1.1, 0.1, 0.0, -0.05, 0.9, 0.02, 0.0, 0.03, 1.2};
  const double off[3] = {0.1, -0.2, 0.3};
  std::copy(r, r + 9, c.recordRMag);
  std::copy(off, off + 3, c.recordOffsetMag);
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_configure(&w));
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvOutputConfigurationArray config;
  for (int di : {int(ZV_DID_PACKET_COUNTER), ZV_DID_MAGNETIC_FIELD | ZV_FORMAT_FLOAT64}) {
    ZvOutputConfiguration oc;
    oc.dataIdentifier = di;
    oc.frequency = di == ZV_DID_PACKET_COUNTER ? 0xFFFF : 100;
    ZvArray_append(&config, &oc);
  }
  ASSERT_TRUE(ZvDevice_setOutputConfiguration(d, &config));
  ASSERT_TRUE(ZvDevice_gotoMeasurement(d));
  for (int t = 0; t < 5; ++t) ZvSimulator_advance(100);
  ASSERT_TRUE(waitFor([&] { return recorder.packetCount() >= 50; }));
  // The raw field of the same samples, from the simulator's own sensor model.
  std::vector<double> raw(3 * 50);
  ASSERT_EQ(1, ZvSimulator_sensorSamples(&c, ZvSimulator_deviceSeed(&w, 0), 100, 50, raw.data(), nullptr));
  std::lock_guard<std::mutex> l(recorder.mutex);
  for (int k = 0; k < 50; ++k) {
    ZvVector3 m;
    ASSERT_TRUE(ZvDataPacket_calibratedMagneticField(&recorder.packets[k], &m));
    for (int i = 0; i < 3; ++i) {
      const double expect = r[3 * i] * raw[3 * k] + r[3 * i + 1] * raw[3 * k + 1] + r[3 * i + 2] * raw[3 * k + 2] + off[i];
      EXPECT_NEAR(expect, m[i], 1e-12) << k << " " << i;
    }
  }
}

TEST_F(SimCalibrationTest, UnitsServeTheirOwnRecordsAndAnswerTheMappingResult) {
  ZvDevice* station = open("sim:3");
  ASSERT_NE(station, nullptr);
  ZvDevicePtrArray units;
  ZvDevice_children(station, &units);
  ASSERT_EQ(3u, units.count());
  ASSERT_TRUE(ZvDevice_enableRadio(station, 11));
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitFor([&] {
      ZvSimulator_advance(50);
      return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS;
    }));
  ZvDevice* unit = units[0];
  const ZvDeviceId id = ZvDevice_deviceId(unit);
  // Its own record: its id, identity calibration.
  std::vector<uint8_t> bytes;
  EXPECT_DOUBLE_EQ(1.0, recordGain(unit, &bytes));
  SpexManager m;
  ASSERT_TRUE(m.initializeFromBuffer(bytes.data(), static_cast<int>(bytes.size()), true));
  EXPECT_EQ(id.number, m.deviceId());
  // Its own distortion D = 0.5 I: norm 2, while the second unit has the master's.
  expectAll(measuredNorms(station, id), 2.0, "own distortion");
  const std::vector<double> second = measuredNorms(station, ZvDevice_deviceId(units[1]));
  ASSERT_FALSE(second.empty());
  EXPECT_GT(std::fabs(second.front() - 2.0), 0.1);
  ZvMessage reply;
  ASSERT_TRUE(send(unit, 0xDE, resultData(0.5), &reply));
  expectAll(measuredNorms(station, id), 1.0, "result written to the unit");
  EXPECT_DOUBLE_EQ(0.5, recordGain(unit));
  ASSERT_TRUE(send(unit, 0xDE, {0x00}, &reply));
  expectAll(measuredNorms(station, id), 2.0, "unit on factory values");
  ASSERT_TRUE(writeRecord(unit, bytes));
  EXPECT_DOUBLE_EQ(1.0, recordGain(unit));
  // The world's refused message, on the master and on its units.
  EXPECT_FALSE(send(station, 0x62, {}, &reply));
  EXPECT_EQ(0x42, ZvMessage_messageId(&reply));
  EXPECT_FALSE(send(unit, 0x62, {}, &reply));
}

// A device that takes the factory-values reset and refuses the mapping result after it;
// a station whose radio is on from power-on.
class SimRefuseAfterTest : public SimCalibrationTest {
 protected:
  void adjustWorld(ZvSimWorld& w) override {
    SimCalibrationTest::adjustWorld(w);
    w.devices[0].refuseMessage = 0xDE;
    w.devices[0].refuseAfter = 1;
    w.devices[3].radioChannel = 11;
  }
};

TEST_F(SimRefuseAfterTest, StationWithItsRadioOnConnectsItsUnits) {
  ZvDevice* station = open("sim:3");
  ASSERT_NE(station, nullptr);
  ZvDevicePtrArray units;
  ZvDevice_children(station, &units);
  ASSERT_EQ(3u, units.count());
  for (ZvDevice* u : units)
    ASSERT_TRUE(waitFor([&] {
      ZvSimulator_advance(50);
      return ZvDevice_connectivityState(u) == ZV_CONNECTIVITY_WIRELESS;
    }));
  EXPECT_DOUBLE_EQ(1.0, recordGain(units[0]));  // the unit answers
}

TEST_F(SimRefuseAfterTest, RequestsAnsweredBeforeTheRefusalStarts) {
  ZvDevice* d = open("sim:0");
  ASSERT_NE(d, nullptr);
  ZvMessage reply;
  EXPECT_TRUE(send(d, 0xDE, {0x00}, &reply));
  EXPECT_EQ(0xDF, ZvMessage_messageId(&reply));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(send(d, 0xDE, resultData(0.5), &reply)) << i;
    EXPECT_EQ(0x42, ZvMessage_messageId(&reply)) << i;
  }
  EXPECT_DOUBLE_EQ(2.0, recordGain(d));  // the record as it was
}

TEST(SimCalibrationWorldFile, RecordUnitIronAndRefusedMessageKeys) {
  const std::string path = ::testing::TempDir() + "calibration_world.zva";
  {
    zorvek::SettingsFile f;
    const double offset[3] = {0.1, 0.2, 0.3};
    const double soft[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
    f.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    f.setSetting("world.device0.recordOffsetMag", zorvek::Variant(offset, 3));
    f.setSetting("world.device0.refuseMessage", zorvek::Variant(222));
    f.setSetting("world.device0.refuseAfter", zorvek::Variant(1));
    f.setSetting("world.device3.radioChannel", zorvek::Variant(11));
    f.setSetting("world.device3.port", zorvek::Variant("sim:3"));
    f.setSetting("world.device3.unit1.softIron", zorvek::Variant(soft, 9));
    ASSERT_EQ(ZV_RESULT_OK, f.writeZva(ZvString(path.c_str()), "", "test"));
  }
  ZvSimWorld w;
  ASSERT_EQ(ZV_RESULT_OK, ZvSimulator_loadWorld(path.c_str(), &w));
  const ZvSimDeviceConfig& d = w.devices[0];
  EXPECT_EQ(1, d.recordCalibration);
  EXPECT_EQ(1.0, d.recordRMag[0]);  // left out: identity
  EXPECT_EQ(0.0, d.recordRMag[1]);
  EXPECT_EQ(0.3, d.recordOffsetMag[2]);
  EXPECT_EQ(222, d.refuseMessage);
  EXPECT_EQ(1, d.refuseAfter);
  EXPECT_EQ(11, w.devices[3].radioChannel);
  EXPECT_EQ(0, d.radioChannel);
  const ZvSimDeviceConfig& s = w.devices[3];
  EXPECT_EQ(0, s.unitIron[0]);
  EXPECT_EQ(1, s.unitIron[1]);
  EXPECT_EQ(2.0, s.unitSoftIron[1][8]);
  EXPECT_EQ(s.hardIron[2], s.unitHardIron[1][2]);  // left out: the master's
  {
    zorvek::SettingsFile f;
    f.setSetting("world.device0.port", zorvek::Variant("sim:0"));
    f.setSetting("world.device0.refuseAfter", zorvek::Variant(-1));
    ASSERT_EQ(ZV_RESULT_OK, f.writeZva(ZvString(path.c_str()), "", "test"));
  }
  EXPECT_NE(ZV_RESULT_OK, ZvSimulator_loadWorld(path.c_str(), &w));  // a count below 0
  {
    zorvek::SettingsFile f;
    f.setSetting("world.device3.port", zorvek::Variant("sim:3"));
    f.setSetting("world.device3.radioChannel", zorvek::Variant(26));
    ASSERT_EQ(ZV_RESULT_OK, f.writeZva(ZvString(path.c_str()), "", "test"));
  }
  EXPECT_NE(ZV_RESULT_OK, ZvSimulator_loadWorld(path.c_str(), &w));  // no such channel
  std::remove(path.c_str());
}
