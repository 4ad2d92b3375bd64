// A device's result gathered for the plots from recordings of simulated devices that
// the library processed (a tumbling device: 3-D; one turning about the vertical: 2-D),
// and from the text files of a plot folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "orv_record.h"
#include "orvresultdata.h"
#include "zorvek_vector.h"

namespace {

// Waits for the processing of one device.
class DoneWaiter : public ZvOrvCallback {
 public:
  // The grade is stored before m_done is raised, so a thread that sees m_done true also reads the
  // final grade and not the initial -1.
  void onOrvDone(ZvDeviceId, ZvOrvResultValue result) override {
    m_result = result;
    m_done = true;
  }
  // An error raises m_done but leaves m_result at -1, so the wait ends without running to its
  // limit and the grade still reads as no result.
  void onOrvError(ZvDeviceId, ZvResultValue, const ZvString*) override { m_done = true; }
  std::atomic<bool> m_done{false};
  std::atomic<int> m_result{-1};
};

// Outcome of one recording and processing run. A null session means that configuring the simulator
// or recording failed; a session with grade -1 means that loading, starting or processing did not
// finish with a grade. The caller takes over the session and destroys it.
struct Processed {
  ZvOrv* session = nullptr;
  ZvDeviceId id{};
  int grade = -1;
};

// Records 90 s of sim:0 moving as given (manual clock) and has a new session process it.
Processed processRecording(ZvSimMotion motion, const std::string& file) {
  Processed p;
  ZvSimulator_reset();
  ZvSimWorld w;
  ZvSimulator_defaultWorld(&w);
  w.devices[0].motion = motion;
  if (ZvSimulator_configure(&w) != ZV_RESULT_OK) return p;
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_MANUAL);
  const bool recorded = orvtest::recordFile("sim:0", file, 90000);
  // The real clock comes back before the check of recorded, so a failed recording leaves the
  // simulator in the same clock mode as a good one.
  ZvSimulator_setClockMode(ZV_SIM_CLOCK_REAL);
  if (!recorded) return p;
  p.session = ZvOrv_construct();
  DoneWaiter waiter;
  ZvOrv_addCallbackHandler(p.session, &waiter, 0);
  // Starts as a failure value, so a load that never sets it is not taken for success.
  ZvResultValue result = -1;
  const ZvString name(file.c_str());
  const ZvDeviceIdArray wanted;
  ZvDeviceIdArray found;
  ZvOrv_loadInputFile(p.session, &result, &name, &wanted, &found);
  // The recording holds sim:0 alone, so exactly one device has to be found; its id comes from the
  // file, not from the caller.
  if (result == 0 && found.count() == 1) {
    p.id = found[0];
    if (ZvOrv_startProcessing(p.session, &p.id) && orvtest::waitUntil([&] { return waiter.m_done.load(); }, 600))
      p.grade = waiter.m_result;
  }
  // The waiter lives on this function's stack while the session outlives the call, so the handler
  // has to be taken off before returning.
  ZvOrv_removeCallbackHandler(p.session, &waiter, 0);
  return p;
}

using zorvek::Vector3;

class OrvResultDataTest : public ::testing::TestWithParam<ZvSimMotion> {};

}  // namespace

TEST_P(OrvResultDataTest, ReadsAProcessedRecording) {
  const bool map3D = GetParam() == ZV_SIM_MOTION_TUMBLING;
  const std::string file = orvtest::tempFile(map3D ? "result3d.ktb" : "result2d.ktb");
  Processed p = processRecording(GetParam(), file);
  ASSERT_NE(nullptr, p.session);
  // Grade 0 is a failed run and -1 one that gave no grade; from 1 upward there is a result to
  // read, even if it is a poor one.
  ASSERT_GE(p.grade, 1) << "no valid result";
  ZvOrv* h = p.session;
  const ZvDeviceId* id = &p.id;
  ASSERT_TRUE(ZvOrv_isValid(h, id));
  EXPECT_EQ(map3D, ZvOrv_isMap3D(h, id) != 0);

  OrvResultData d;
  ASSERT_TRUE(d.read(*h, p.id));
  // Histograms: the model density over 1,601 bins, the residuals over 81 bins twice; the
  // third histogram is the dip-angle one in 3-D and the vertical one in 2-D.
  EXPECT_EQ(1601, d.m_histResidualsModelBins.size());
  EXPECT_EQ(1601, d.m_histResidualsModel.size());
  EXPECT_EQ(81, d.m_histResidualBins.size());
  EXPECT_EQ(d.m_histResidualBins, d.m_histResidualBinsZ);
  ZvVector dip, vertical;
  ZvVector_construct(&dip, 0, nullptr);
  ZvVector_construct(&vertical, 0, nullptr);
  ZvOrv_getNormalizedHistResidualDipAngle(h, &dip, id);
  ZvOrv_getNormalizedHistResidualVertical(h, &vertical, id);
  // A reference, not a copy: both vectors have to stay constructed until the comparison below is
  // done.
  const ZvVector& z = map3D ? dip : vertical;
  ASSERT_EQ(static_cast<int>(z.size), d.m_histResidualZ.size());
  // Compared exactly, because the holder should carry the library's own doubles without any
  // arithmetic on them.
  for (int i = 0; i < d.m_histResidualZ.size(); ++i) EXPECT_EQ(z.data[i], d.m_histResidualZ[i]);
  ZvVector_destruct(&dip);
  ZvVector_destruct(&vertical);
  EXPECT_EQ(d.m_histResidualBins.size(), d.m_histResidualMagnetic.size());
  // One sample index per measured sample, 0 ... N − 1.
  ASSERT_GT(d.m_normMagFieldMeas.size(), 1000);
  EXPECT_EQ(d.m_magFieldMeas.size(), d.m_normMagFieldMeas.size());
  // The equal sizes are asserted first because the loop below stops at the first wrong index and
  // relies on one entry per sample.
  ASSERT_EQ(d.m_normMagFieldMeas.size(), d.m_sampleIndex.size());
  for (int i = 0; i < d.m_sampleIndex.size(); ++i) ASSERT_EQ(double(i), d.m_sampleIndex[i]);
  // −o, and D⁻¹ rows times D the identity.
  ZvVector o;
  ZvVector_construct(&o, 0, nullptr);
  ZvOrv_getHardIronCompensation(h, &o, id);
  ASSERT_EQ(3u, o.size);
  ASSERT_EQ(3, d.m_negHardIronCompensation.size());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(o.data[i], d.m_hardIronCompensation[i]);
    EXPECT_EQ(-o.data[i], d.m_negHardIronCompensation[i]);
  }
  ZvVector_destruct(&o);
  ZvMatrix D;
  ZvMatrix_construct(&D, 0, 0, 0, nullptr, ZV_DATA_OWNED);
  ZvOrv_getSoftIronCompensation(h, &D, id);
  ASSERT_EQ(3u, D.rows);
  ASSERT_EQ(3u, D.cols);
  ASSERT_EQ(3, d.m_invSoftIronCompensation.size());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      // D is a flat array whose row k starts at k * stride, which need not equal the column count,
      // while the inverse is held as three row vectors. For r = 0, c = 1 the sum is inv[0][0] *
      // D[1] + inv[0][1] * D[stride + 1] + inv[0][2] * D[2 * stride + 1], which has to come out
      // near 0.
      for (int k = 0; k < 3; ++k) sum += d.m_invSoftIronCompensation[r][k] * D.data[k * D.stride + c];
      EXPECT_NEAR(r == c ? 1.0 : 0.0, sum, 1e-12) << r << "," << c;
    }
  // Not the identity: the device's distortion was estimated.
  EXPECT_GT(std::fabs(d.m_invSoftIronCompensation[0][0] - 1.0), 1e-3);
  ZvMatrix_destruct(&D);

  // A device without a result: false, the holder unchanged.
  OrvResultData copy = d;
  const ZvDeviceId other = ZvDeviceId_make(0x0268AAAA);
  EXPECT_FALSE(d.read(*h, other));
  EXPECT_EQ(copy.m_normMagFieldMeas, d.m_normMagFieldMeas);
  EXPECT_EQ(copy.m_histResidualZ, d.m_histResidualZ);
  OrvResultData fresh;
  EXPECT_FALSE(fresh.read(*h, other));
  // The defaults of an unread holder are ones for the hard iron, not zeros, and identity rows for
  // the inverse matrix.
  EXPECT_EQ((QVector<double>{1, 1, 1}), fresh.m_hardIronCompensation);
  ASSERT_EQ(3, fresh.m_invSoftIronCompensation.size());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(r == c ? 1.0 : 0.0, fresh.m_invSoftIronCompensation[r][c]);
  EXPECT_TRUE(fresh.m_magFieldMeas.isEmpty() && fresh.m_histResidualZ.isEmpty());
  // The session goes last, after the final read that uses its handle.
  ZvOrv_destruct(h);
  std::remove(file.c_str());
  ZvSimulator_reset();
}

INSTANTIATE_TEST_SUITE_P(Motions, OrvResultDataTest,
                         ::testing::Values(ZvSimMotion(ZV_SIM_MOTION_TUMBLING), ZvSimMotion(ZV_SIM_MOTION_TURNING)),
                         [](const ::testing::TestParamInfo<ZvSimMotion>& i) {
                           return std::string(i.param == ZV_SIM_MOTION_TUMBLING ? "Tumbling3D" : "Turning2D");
                         });

TEST(OrvResultDataFiles, ReadFromFilesFillsTheSixteenSeries) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Each file holds its own numbers: file k gives k + 0.25, k + 0.5, k + 0.75 (one row
  // for the 3-vector series).
  struct Series {
    // Exactly one of the two member pointers is set per entry; the null one tells the checking
    // loop which kind of series it has.
    const char* file;
    QVector<double> OrvResultData::*numbers;
    QVector<Vector3> OrvResultData::*rows;
  };
  const Series series[] = {
      {"3D_norm/3D_norm_y_m_norm.txt", &OrvResultData::m_normMagFieldMeas, nullptr},
      {"3D_norm/3D_norm_n_geo.txt", &OrvResultData::m_normGeoSelMagFieldMeas, nullptr},
      {"3D_norm/3D_norm_m_norm.txt", &OrvResultData::m_normMagFieldOrv, nullptr},
      {"3D_norm/3D_norm_t.txt", &OrvResultData::m_sampleIndex, nullptr},
      {"3D_norm/3D_norm_I_geo.txt", &OrvResultData::m_geoSelOrv, nullptr},
      {"3D_quiver/3D_quiver_m.txt", nullptr, &OrvResultData::m_geoSelMagFieldOrvModel},
      {"3D_quiver/3D_quiver_m_geo.txt", nullptr, &OrvResultData::m_geoSelMagFieldOrv},
      {"3D_residual/3D_residual_xN.txt", &OrvResultData::m_histResidualsModelBins, nullptr},
      {"3D_residual/3D_residual_yN.txt", &OrvResultData::m_histResidualsModel, nullptr},
      {"3D_residual/3D_residual_freq.txt", &OrvResultData::m_histResidualMagnetic, nullptr},
      {"3D_residual/3D_residual_xh.txt", &OrvResultData::m_histResidualBins, nullptr},
      {"3D_residual/3D_residual_freq_z.txt", &OrvResultData::m_histResidualZ, nullptr},
      {"3D_residual/3D_residual_xh_z.txt", &OrvResultData::m_histResidualBinsZ, nullptr},
      {"3D_sphere/3D_sphere_y_m.txt", nullptr, &OrvResultData::m_magFieldMeas},
      {"3D_sphere/3D_sphere_m.txt", nullptr, &OrvResultData::m_magFieldOrv},
      {"3D_sphere/3D_sphere_iD.txt", nullptr, &OrvResultData::m_invSoftIronCompensation},
  };
  int k = 0;
  for (const Series& s : series) {
    const QString path = dir.filePath(QStringLiteral("orvPlots/") + QLatin1String(s.file));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A line feed and a tab both separate numbers here: file 2 holds 2.25, then 2.5 and 2.75 on
    // the next line.
    f.write(QStringLiteral("%1\n%2\t%3\n").arg(k + 0.25).arg(k + 0.5).arg(k + 0.75).toUtf8());
    ++k;
  }
  const QString before = QDir::currentPath();
  // readFromFiles takes no path and looks for orvPlots under the current directory. The old
  // directory is restored before the checks, so a failed assertion cannot leave the process inside
  // the temporary folder.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  OrvResultData d;
  d.readFromFiles();
  QDir::setCurrent(before);
  k = 0;
  for (const Series& s : series) {
    SCOPED_TRACE(s.file);
    if (s.numbers) {
      // Quarters are exact in binary, so the numbers survive the trip through text and can be
      // compared for equality.
      EXPECT_EQ((QVector<double>{k + 0.25, k + 0.5, k + 0.75}), d.*s.numbers);
    } else if (s.rows == &OrvResultData::m_invSoftIronCompensation) {
      // Appended to the identity rows of a fresh holder.
      ASSERT_EQ(4, (d.*s.rows).size());
      // Rows 0 to 2 are the identity, so the file's row has index 3; this series is the last, k =
      // 15, and its third number is 15.75.
      EXPECT_EQ(k + 0.75, (d.*s.rows)[3][2]);
    } else {
      ASSERT_EQ(1, (d.*s.rows).size());
      EXPECT_EQ(k + 0.25, (d.*s.rows)[0][0]);
      EXPECT_EQ(k + 0.75, (d.*s.rows)[0][2]);
    }
    ++k;
  }
}
