// Processing recorded files of simulated devices: the estimate against the simulator's
// distortion, the result file read back by python3, files with too little data, and
// the vertical vectors of orientations.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "orv_session_support.h"
#include "processtask.h"

using namespace orvtest;

namespace {

class ProcessingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
    SessionTest::TearDown();
  }
  std::string path(const char* name) {
    files.push_back(tempFile(name));
    return files.back();
  }
  std::vector<std::string> files;
};

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST_F(ProcessingTest, RecordedTumblingDeviceIsMappedToItsDistortion) {
  const std::string file = path("tumbling.ktb");
  ASSERT_TRUE(recordFile("sim:0", file, 90000));  // 9000 samples at 100 Hz
  auto s = session();
  ZvDeviceIdArray found;
  ASSERT_EQ(ZV_RESULT_OK, s->loadInputFile(ZvString(file.c_str()), ZvDeviceIdArray(), found));
  const ZvDeviceId id = ZvDeviceId_make(0x02680001);
  ASSERT_TRUE(s->startProcessing(id));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 1; }, 300));
  EXPECT_TRUE(client.errorList().empty());
  EXPECT_EQ(ZvOrvResultGood, client.done[0].second);
  ASSERT_TRUE(s->isValid(id));
  const ZvSimDeviceConfig& truth = *worldDevice(world, "sim:0");
  const zorvek::Matrix d = s->getSoftIronCompensation(id);
  const zorvek::Vector o = s->getHardIronCompensation(id);
  ASSERT_EQ(3u, d.rows);
  double dErr = 0, oErr = 0;
  for (int i = 0; i < 3; ++i) {
    oErr += std::pow(o[i] - truth.hardIron[i], 2);
    for (int j = 0; j < 3; ++j) dErr += std::pow(d(i, j) - truth.softIron[3 * i + j], 2);
  }
  EXPECT_LT(std::sqrt(dErr), 0.01);
  EXPECT_LT(std::sqrt(oErr), 0.01);
  EXPECT_NEAR(1.0, s->getAvgValNormGeoSelMagFieldOrv(id), 0.01);
  EXPECT_GT(s->getMagFieldMeas(id).rows, 6000u);

  // The result file as an independent reader sees it.
  const std::string result = path("result.bin");
  ASSERT_TRUE(s->writeResultToFile(id, ZvString(result.c_str())));
  const std::string decoded =
      run("/usr/bin/python3 -c \"import struct,sys; b=open(sys.argv[1],'rb').read(); "
          "print(len(b), ' '.join('%.6f' % v for v in struct.unpack('>9f3f', b[5:53])))\" " + result);
  if (decoded.empty()) GTEST_SKIP() << "no python3";
  std::istringstream in(decoded);
  size_t size = 0;
  in >> size;
  EXPECT_EQ(54u, size);
  double v[12];
  for (double& x : v) in >> x;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(d(r, c), v[3 * c + r], 1e-6);  // column by column
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], v[9 + i], 1e-6);
}

TEST_F(ProcessingTest, TooLittleDataIsReported) {
  struct Case {
    const char* name;
    bool record;
    bool dropOrientation;
  };
  for (const Case& c : {Case{"no such file", false, false}, Case{"no orientation in the file", true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.dropOrientation) {
      ZvSimWorld w = baseWorld();
      ZvSimDeviceConfig* d = worldDevice(w, "sim:0");
      int n = 0;
      for (int i = 0; i < d->outputCount; ++i)
        if ((d->output[i].dataIdentifier & 0xFFF0) != ZV_DID_QUATERNION) d->output[n++] = d->output[i];
      d->outputCount = n;
      d->onboardOrientation = 0;
      ASSERT_EQ(ZvSimulator_configure(&w), ZV_RESULT_OK);
      ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
    }
    const std::string file = path("little.ktb");
    if (c.record) {
      ASSERT_TRUE(recordFile("sim:0", file, 2000));
    }
    ClientEvents events;
    ZvOrv s;
    s.addCallbackHandler(&events, false);
    const ZvDeviceId id = ZvDeviceId_make(0x02680001);
    s.addDevice(ZvString(file.c_str()), id);
    ASSERT_TRUE(s.startProcessing(id));
    ASSERT_TRUE(waitUntil([&] { return events.doneCount() == 1; }, 120));
    const auto errors = events.errorList();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(ORV_RESULT_NOT_ENOUGH_DATA, errors[0].code);
    EXPECT_EQ("Not enough data in file", errors[0].text);
    EXPECT_EQ(ZvOrvResultFailed, events.done[0].second);
    EXPECT_FALSE(s.getInfo(id)->m_hasResult);
  }
}

TEST(ProcessTaskVertical, ThirdRowOfTheRotation) {
  const double h = std::sqrt(0.5);
  zorvek::Matrix q(3, 4);
  const double rows[3][4] = {{1, 0, 0, 0}, {h, h, 0, 0}, {h, 0, h, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) q(i, j) = rows[i][j];
  OrvInfo info;
  ProcessTask task(nullptr, &info);
  zorvek::Matrix z;
  task.convertQlsToYz(q, z);
  ASSERT_EQ(3u, z.rows);
  const double expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(expected[i][j], z(i, j), 1e-15) << i << "," << j;
}
