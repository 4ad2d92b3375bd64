// The library's exported functions: library level, a scan through a plain C table, the
// getters of a device with and without a result, histograms and statistics, writing
// results to files and texts, and that no failure escapes as an exception.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "orv_session_support.h"

using namespace orvtest;

namespace {

std::atomic<int> g_scans{0};
std::vector<uint64_t> g_scanned;

void onScanDone(ZvOrvCallbackPlainC*, const ZvDeviceIdArray* devices) {
  for (const ZvDeviceId& id : *devices) g_scanned.push_back(id.number);
  ++g_scans;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

zorvek::Vector vec(std::initializer_list<double> v) {
  zorvek::Vector out(v.size());
  size_t i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

// A record with a result: D, o, samples, selection and residuals filled by hand.
void giveResult(OrvInfo* info) {
  EmberOrvOutput& o = info->m_output;
  o.valid = true;
  o.map3D = true;
  o.D = zorvek::Matrix(3, 3);
  o.D.setIdentity(1.0);
  o.o = vec({0.5, -0.25, 0.0});
  info->m_magFieldMeas = zorvek::Matrix(4, 3);
  o.magCorrected = zorvek::Matrix(4, 3);
  const double norms[4] = {0.9, 1.0, 1.05, 2.0};
  for (int i = 0; i < 4; ++i) {
    info->m_magFieldMeas(i, 0) = 2 * norms[i];
    o.magCorrected(i, 2) = norms[i];
  }
  o.selection = vec({1, 1, 1, 0});
  o.normalizedResidualMagnetic = zorvek::Matrix(100, 3);
  for (size_t i = 0; i < 300; ++i) o.normalizedResidualMagnetic(i / 3, i % 3) = 0.0;
  info->m_hasResult = true;
}

}  // namespace

TEST(OrtivoC, LibraryLevel) {
  ZvOrv_destruct(nullptr);
  orvDllVersion(nullptr);
  ZvString path("something");
  orvDllPath(&path);
  EXPECT_STREQ("", path.c_str());
  ZvVersion a, b;
  orvDllVersion(&a);
  EXPECT_EQ(&b, ZvOrv_version(&b));
  for (const ZvVersion* v : {&a, &b}) {
    EXPECT_EQ(2019, v->major);
    EXPECT_EQ(3, v->minor);
    EXPECT_EQ(2, v->revision);
    EXPECT_EQ(4006, v->build);
    EXPECT_EQ(95750, v->repositoryRevision);
    EXPECT_STREQ("built on 2019-10-11", v->extra.c_str());
  }
  // A null handle or record is a failure value, not a crash or an exception.
  EXPECT_EQ(0, ZvOrv_scanOrvDevices(nullptr));
  const ZvDeviceId id = ZvDeviceId_make(1);
  EXPECT_EQ(0, ZvOrv_isValid(nullptr, &id));
  ZvMatrix m;
  ZvMatrix_construct(&m, 2, 2, 0, nullptr, ZV_DATA_OWNED);
  ZvOrv_getSoftIronCompensation(nullptr, &m, &id);
  EXPECT_EQ(0u, m.rows);
  ZvMatrix_destruct(&m);
  EXPECT_TRUE(std::isnan(ZvOrv_getAvgValNormGeoSelMagFieldMeas(nullptr, &id)));
}

TEST_F(SessionTest, ScanThroughAPlainTable) {
  ZvOrv* h = ZvOrv_construct();
  ASSERT_NE(nullptr, h);
  ZvOrvCallbackPlainC table{onScanDone, nullptr, nullptr, nullptr, nullptr};
  ZvOrv_addCallbackHandler(h, &table, 0);
  g_scans = 0;
  g_scanned.clear();
  const ZvPortInfo port = portNamed("sim:3");
  EXPECT_EQ(1, ZvOrv_scanOrvDevice(h, &port));
  ASSERT_TRUE(waitUntil([] { return g_scans.load() == 1; }));
  EXPECT_EQ((std::vector<uint64_t>{0x00B4000A, 0x00B4000B, 0x00B4000C}), g_scanned);
  ZvDeviceId master;
  const ZvDeviceId unit = ZvDeviceId_make(0x00B4000B);
  EXPECT_EQ(0x00C20004u, ZvOrv_master(h, &master, &unit)->number);
  // Processing: 0 for an unregistered id, 1 for the array form regardless.
  const ZvDeviceId unknown = ZvDeviceId_make(0x77);
  EXPECT_EQ(0, ZvOrv_startProcessing(h, &unknown));
  ZvDeviceIdArray none;
  EXPECT_EQ(1, ZvOrv_startProcessing_1(h, &none));
  ZvOrv_removeCallbackHandler(h, &table, 0);
  ZvOrv_destruct(h);
}

TEST_F(SessionTest, GettersWritersAndStatistics) {
  ZvOrv* h = ZvOrv_construct();
  const ZvDeviceId id = ZvDeviceId_make(0x02680001), unknown = ZvDeviceId_make(0x99);
  h->addDevice(ZvString("x.ktb"), id);
  ZvString text;
  EXPECT_STREQ("Unknown device", ZvOrv_writeResultToString(h, &text, &unknown)->c_str());
  EXPECT_STREQ("No results (yet)", ZvOrv_writeResultToString(h, &text, &id)->c_str());
  const std::string path = tempFile("result.bin");
  const ZvString file(path.c_str());
  EXPECT_EQ(0, ZvOrv_writeResultToFile(h, &id, &file));  // no result yet

  // Not processed: empty records, 0 and not-a-number statistics, 81 NaN histogram values.
  ZvVector v;
  ZvVector_construct(&v, 3, nullptr);
  EXPECT_EQ(0u, ZvOrv_getHardIronCompensation(h, &v, &unknown)->size);
  ZvOrv_getNormalizedHistResidualMagnetic(h, &v, &id);
  ASSERT_EQ(81u, v.size);
  EXPECT_TRUE(std::isnan(v.data[40]));
  EXPECT_EQ(0.0, ZvOrv_getStdDevNormGeoSelMagFieldOrv(h, &id));
  EXPECT_TRUE(std::isnan(ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv(h, &id)));

  giveResult(h->getInfo(id));
  EXPECT_EQ(1, ZvOrv_isValid(h, &id));
  EXPECT_EQ(1, ZvOrv_isMap3D(h, &id));
  ZvVersion version;
  EXPECT_EQ(0, ZvOrv_getVersion(h, &version, &unknown)->major);
  ZvOrv_getHardIronCompensation(h, &v, &id);
  ASSERT_EQ(3u, v.size);
  EXPECT_EQ(-0.25, v.data[1]);
  // Selected norms {0.9, 1.0, 1.05} of the corrected samples; the measured ones doubled.
  EXPECT_NEAR(0.1, ZvOrv_getMaxErrorValNormGeoSelMagFieldOrv(h, &id), 1e-12);
  EXPECT_NEAR((0.9 + 1.0 + 1.05) / 3, ZvOrv_getAvgValNormGeoSelMagFieldOrv(h, &id), 1e-12);
  EXPECT_NEAR(1.1, ZvOrv_getMaxErrorValNormGeoSelMagFieldMeas(h, &id), 1e-12);
  ZvMatrix m;
  ZvMatrix_construct(&m, 1, 1, 0, nullptr, ZV_DATA_OWNED);
  EXPECT_EQ(3u, ZvOrv_getGeoSelMagFieldOrv(h, &m, &id)->rows);  // overwritten, not appended
  ZvOrv_getNormalizedHistResidualMagnetic(h, &v, &id);
  ASSERT_EQ(81u, v.size);
  EXPECT_NEAR(5.0, v.data[40], 1e-9);  // 300 / 300 / 0.2 in the bin at 0
  EXPECT_EQ(0.0, v.data[41]);

  // The result file: the 54-byte frame, replacing what the file held.
  std::ofstream(path) << std::string(100, 'x');
  EXPECT_EQ(1, ZvOrv_writeResultToFile(h, &id, &file));
  const std::vector<uint8_t> bytes = fileBytes(path);
  ASSERT_EQ(54u, bytes.size());
  EXPECT_EQ(0xFA, bytes[0]);
  EXPECT_EQ(222, bytes[2]);
  const ZvString empty, unwritable("/nonexistent-folder/result.bin");
  EXPECT_EQ(0, ZvOrv_writeResultToFile(h, &id, &empty));
  EXPECT_EQ(0, ZvOrv_writeResultToFile(h, &id, &unwritable));
  // The array form: sizes 1 and 2 write nothing; empty lists give 1.
  ZvDeviceIdArray ids, noIds;
  ZvArray_append(&ids, &id);
  ZvStringArray names, noNames;
  const std::string other = tempFile("other.bin");
  for (const std::string& n : {other, other}) {
    const ZvString s(n.c_str());
    ZvArray_append(&names, &s);
  }
  EXPECT_EQ(0, ZvOrv_writeResultToFile_1(h, &ids, &names));
  EXPECT_FALSE(std::ifstream(other).good());
  EXPECT_EQ(1, ZvOrv_writeResultToFile_1(h, &noIds, &noNames));
  // A file record has no device: writing to it fails, the text is the result text.
  EXPECT_EQ(0, ZvOrv_writeResultToKt(h, &id));
  EXPECT_EQ(1, ZvOrv_writeResultToKt_1(h, &ids));
  EXPECT_EQ(0, std::string(ZvOrv_writeResultToString(h, &text, &id)->c_str()).find("ORV results for device"));
  ZvMatrix_destruct(&m);
  ZvVector_destruct(&v);
  std::remove(path.c_str());
  ZvOrv_destruct(h);
}

TEST(OrvStatistics, BinsHistogramsAndSelection) {
  const zorvek::Vector modelBins = ZvOrv::getHistResidualsModelBins();
  ASSERT_EQ(1601u, modelBins.size);
  EXPECT_NEAR(-8.0, modelBins[0], 1e-12);
  EXPECT_NEAR(8.0, modelBins[1600], 1e-12);
  const zorvek::Vector model = ZvOrv::getHistResidualsModel();
  EXPECT_NEAR(0.3989422804014327, model[800], 1e-12);
  EXPECT_NEAR(0.24197072451914337, model[900], 1e-9);
  EXPECT_NEAR(0.24197072451914337, model[700], 1e-9);
  const zorvek::Vector bins = ZvOrv::getNormalizedHistResidualBins();
  ASSERT_EQ(81u, bins.size);
  // {−10, 0.05, 0.21, 9}: first bin, bin at 0, bin at 0.2, last bin; NaN nowhere.
  const zorvek::Vector counts = ZvOrv::hist(bins, vec({-10, 0.05, 0.21, 9, std::nan("")}));
  EXPECT_EQ(1.0, counts[0]);
  EXPECT_EQ(1.0, counts[40]);
  EXPECT_EQ(1.0, counts[41]);
  EXPECT_EQ(1.0, counts[80]);
  double total = 0;
  for (size_t i = 0; i < counts.size; ++i) total += counts[i];
  EXPECT_EQ(4.0, total);
  // Selection {1, 0, 1} over four rows: rows 0 and 2.
  zorvek::Matrix samples(4, 2);
  for (size_t i = 0; i < 4; ++i) samples(i, 0) = static_cast<double>(i);
  const zorvek::Matrix sel = ZvOrv::calcSelectedMatrix(vec({1, 0, 1}), samples);
  ASSERT_EQ(2u, sel.rows);
  EXPECT_EQ(0.0, sel(0, 0));
  EXPECT_EQ(2.0, sel(1, 0));
  EXPECT_EQ(2u, ZvOrv::calcNumSelected(vec({1, 0, 1}), samples));
  // Column after column.
  zorvek::Matrix m(2, 2);
  m(0, 0) = 1, m(0, 1) = 2, m(1, 0) = 3, m(1, 1) = 4;
  const zorvek::Vector flat = ZvOrv::matrixToVectorRowsFirst(m);
  EXPECT_EQ(3.0, flat[1]);
  EXPECT_EQ(2.0, flat[2]);
}

// The whole flow through the exported functions on a live simulated KTa-300: scan, log
// while it tumbles, stop, process, read the result and write it to the device.
TEST_F(SessionTest, LiveMappingThroughTheExports) {
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  ZvOrv* h = ZvOrv_construct();
  ZvOrv_addCallbackHandler(h, &client, 0);
  const ZvPortInfo port = portNamed("sim:0");
  ASSERT_EQ(1, ZvOrv_scanOrvDevice(h, &port));
  ASSERT_TRUE(waitUntil([&] { return client.scanCount() == 1; }));
  const ZvDeviceId id = ZvDeviceId_make(0x02680001);
  ZvDeviceIdArray ids;
  ZvArray_append(&ids, &id);
  const std::string file = tempFile("live.ktb");
  ZvStringArray names, logNames;
  const ZvString name(file.c_str());
  ZvArray_append(&names, &name);
  ASSERT_EQ(1, ZvOrv_startLogging_1(h, &ids, &names, &logNames));
  ASSERT_EQ(1u, logNames.count());
  EXPECT_STREQ(file.c_str(), logNames[0].c_str());
  const int64_t sent = ZvSimulator_framesSent("sim:0"), received = client.livePackets;
  for (int t = 0; t < 90000; t += 100) ZvSimulator_advance(100);
  // Stopped once the host has taken in all 90 s, so the fit sees the same samples on
  // every machine.
  ASSERT_TRUE(orvtest::waitForSentFrames("sim:0", sent, [&] { return client.livePackets - received; }));
  ASSERT_EQ(1, ZvOrv_stopLogging_1(h, &ids));
  ASSERT_EQ(1, ZvOrv_startProcessing_1(h, &ids));
  ASSERT_TRUE(waitUntil([&] { return client.doneCount() == 1; }, 300));
  EXPECT_TRUE(client.errorList().empty());
  EXPECT_EQ(ZvOrvResultGood, client.done[0].second);
  ZvMatrix d;
  ZvMatrix_construct(&d, 0, 0, 0, nullptr, ZV_DATA_OWNED);
  ZvOrv_getSoftIronCompensation(h, &d, &id);
  ASSERT_EQ(3u, d.rows);
  const ZvSimDeviceConfig& truth = *worldDevice(world, "sim:0");
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(truth.softIron[3 * i + j], d.data[i * d.stride + j], 0.01);
  EXPECT_EQ(1, ZvOrv_writeResultToKt(h, &id));
  EXPECT_TRUE(h->getInfo(id)->m_nothingToRestore);  // written: nothing to restore any more
  ZvMatrix_destruct(&d);
  ZvOrv_removeCallbackHandler(h, &client, 0);
  ZvOrv_destruct(h);
  std::remove(file.c_str());
}
