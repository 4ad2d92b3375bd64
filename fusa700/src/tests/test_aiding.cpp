// The 700 aiding updates: the two position conversions (against GeographicLib's WGS 84
// geodesic, through python3), the barometric height of the ICAO
// standard atmosphere, the satellite update against the covariance form (LAPACK), and the
// handling of unusable fixes and pressures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dense_ref700.h"
#include "engine_fixture.h"

using namespace zorvek;
using dense700::Dense;

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kA = 6378137.0, kF = 0.0033528106647474805;

// Meridian and prime-vertical radii of WGS 84 at a latitude.
void radii(double latDeg, double& M, double& N) {
  const double e2 = kF * (2.0 - kF), s = std::sin(latDeg * kDeg), w = 1.0 - e2 * s * s;
  M = kA * (1.0 - e2) / (w * std::sqrt(w));
  N = kA / std::sqrt(w);
}

// East, north and up of each point about its origin from GeographicLib's geodesic on
// WGS 84; empty when python3 or the module is missing.
std::vector<std::vector<double>> localCartesian(const std::vector<std::vector<double>>& rows) {
  char tmpl[] = "/tmp/fusa700_geo_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return {};
  const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt",
                    py = std::string(dir) + "/lc.py";
  {
    std::ofstream f(in);
    f.precision(17);
    for (const auto& r : rows) f << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << ' ' << r[4] << ' ' << r[5] << '\n';
    std::ofstream p(py);
    // The geodesic from the origin: its length along its start azimuth gives east and
    // north (a geodesic along a parallel is shorter than the parallel by far less than the
    // tolerance at 10 km).
    p << "import sys, math\n"
         "from geographiclib.geodesic import Geodesic\n"
         "for line in open(sys.argv[1]):\n"
         "    lat0, lon0, h0, lat, lon, h = [float(t) for t in line.split()]\n"
         "    g = Geodesic.WGS84.Inverse(lat0, lon0, lat, lon)\n"
         "    a = math.radians(g['azi1'])\n"
         "    print('%.17g %.17g %.17g' % (g['s12'] * math.sin(a), g['s12'] * math.cos(a), h - h0))\n";
  }
  const std::string cmd = "/usr/bin/python3 '" + py + "' '" + in + "' >'" + out + "' 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return {};
  std::vector<std::vector<double>> res;
  std::ifstream f(out);
  double e, n, u;
  while (f >> e >> n >> u) res.push_back({e, n, u});
  return res.size() == rows.size() ? res : std::vector<std::vector<double>>{};
}

// A filter after a few steps with a first fix, ready for a satellite update: the fix of
// a is latched by part one of the next step.
struct Ready {
  enginefixture::EngineInputs in{100.0};
  Fusa700Params p;
  std::unique_ptr<Fusa700Filter> f;
  Fusa700RealTimeParameters rt;
  Fusa700FilterOutput out;
  // gate: the whitened-innovation limit of satellite fixes (0: the product default's).
  explicit Ready(double gate = 0.0) {
    if (gate > 0.0) in.fixed.nrGnssCheck = gate;
    p = in.derive();
    f.reset(new Fusa700Filter(&p));
  }
  static Fusa700SensorData still(int64_t ms) {
    Fusa700SensorData d;
    d.dv = Vector3(0.0, 0.0, 9.81 * 0.01);
    d.time = ms;
    return d;
  }
  static Fusa700Aiding fix(double lat, double lon, double alt, double hAcc = 2.0, double vAcc = 3.0, double sAcc = 0.2) {
    Fusa700Aiding a;
    a.gnssValid = true;
    a.gnss_pos = Vector3(lat, lon, alt);
    a.gnss_vel = Vector3(0.3, -0.2, 0.05);
    a.gnss_pAcc[0] = hAcc, a.gnss_pAcc[1] = vAcc;
    a.gnss_sAcc = sAcc;
    return a;
  }
  void steps(int n, const Fusa700Aiding& first) {
    for (int k = 0; k < n; ++k) f->doOneKalmanStep(still(10 * k), k == 0 ? first : Fusa700Aiding(), rt, out, KalmanStepWhole);
  }
  // Part one of the next step with a (latches the aiding).
  void latch(const Fusa700Aiding& a, int64_t ms) { f->doOneKalmanStepPartOne(still(ms), a, rt, out); }
};

Dense covariance(const Matrix& sQx) { return dense700::mul(Dense(sQx), dense700::tr(Dense(sQx))); }

}  // namespace

TEST(Fusa700Aiding, ConversionsAgainstGeographicLib) {
  // The Part's single radius R against the meridian (M) and prime-vertical (N) radii.
  std::vector<std::vector<double>> rows;
  struct Probe {
    double lat0, north, west;
  };
  std::vector<Probe> probes;
  for (double lat0 : {0.0, 45.0, 60.0})
    for (double d : {100.0, -1000.0, 10000.0, -10000.0}) probes.push_back({lat0, d, 0.0}), probes.push_back({lat0, 0.0, d});
  for (const Probe& pr : probes) {
    const double origin[3] = {pr.lat0, 6.9, 30.0};
    Vector3 nwu(pr.north, pr.west, 0.0);
    double lla[3];
    convert_localTangentPlaneNWU2LatLongAlt(nwu, origin, lla);
    rows.push_back({origin[0], origin[1], origin[2], lla[0], lla[1], lla[2]});
  }
  const auto enu = localCartesian(rows);
  ASSERT_EQ(enu.size(), rows.size()) << "python3 with geographiclib is needed (scripts/packages.txt)";
  for (size_t k = 0; k < probes.size(); ++k) {
    const Probe& pr = probes[k];
    double M, N;
    radii(pr.lat0, M, N);
    const double R = kA * (1.0 - kF * std::sin(pr.lat0 * kDeg) * std::sin(pr.lat0 * kDeg));
    if (pr.north != 0.0)
      EXPECT_NEAR(pr.north / enu[k][1], R / M, 1e-4) << "lat0 " << pr.lat0 << " north " << pr.north;
    else
      EXPECT_NEAR(-pr.west / enu[k][0], R / N, 1e-4) << "lat0 " << pr.lat0 << " west " << pr.west;
  }
}

TEST(Fusa700Aiding, ConversionInversesAndTheWrap) {
  // A pure east or west displacement keeps the latitude, so both conversions invert exactly.
  for (double lat0 : {0.0, 45.0, 60.0})
    for (double west : {-10000.0, 250.0, 10000.0}) {
      const double origin[3] = {lat0, 6.9, 30.0};
      Vector3 nwu(0.0, west, 12.0), back;
      double lla[3];
      convert_localTangentPlaneNWU2LatLongAlt(nwu, origin, lla);
      convert_latLongAlt2LocalTangentPlaneNWU(lla, origin, back);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], nwu[i], 1e-8) << lat0 << " " << west << " " << i;
    }
  // Across the ±180° meridian: a small displacement, not a turn round the earth.
  const double origin[3] = {10.0, -179.95, 0.0}, point[3] = {10.0, 179.95, 0.0};
  Vector3 nwu;
  convert_latLongAlt2LocalTangentPlaneNWU(point, origin, nwu);
  const double R = kA * (1.0 - kF * std::sin(10.0 * kDeg) * std::sin(10.0 * kDeg));
  EXPECT_NEAR(nwu[1], R * std::cos(10.0 * kDeg) * 0.1 * kDeg, 1e-6);  // 0.1° west
  const double origin2[3] = {10.0, 179.95, 0.0}, point2[3] = {10.0, -179.95, 0.0};
  convert_latLongAlt2LocalTangentPlaneNWU(point2, origin2, nwu);
  EXPECT_NEAR(nwu[1], -R * std::cos(10.0 * kDeg) * 0.1 * kDeg, 1e-6);  // 0.1° east
}

TEST(Fusa700Aiding, PressureToHeightIsTheStandardAtmosphere) {
  Fusa700Filter f(nullptr);
  struct Case {
    double pressure, height, tolerance;
  } cases[] = {{101325.0, 0.0, 1e-9}, {89874.6, 1000.0, 2.0}, {79495.2, 2000.0, 2.0}, {54019.9, 5000.0, 2.0}};
  for (const Case& c : cases) {
    double h = -1.0;
    f.pressureToHeight(c.pressure, h);
    EXPECT_NEAR(h, c.height, c.tolerance) << c.pressure;
  }
}

TEST(Fusa700Aiding, SatelliteUpdateEqualsTheCovarianceForm) {
  struct Case {
    double sAcc;
    int m;
  } cases[] = {{0.2, 6}, {1e6, 3}, {0.0, 3}};  // a zero speed accuracy: position only (mend)
  for (const Case& c : cases) {
    SCOPED_TRACE("sAcc " + std::to_string(c.sAcc));
    Ready r;
    r.steps(20, Ready::fix(52.0, 6.0, 40.0));
    ASSERT_FALSE(r.f->state().firstGNSS);
    const Fusa700Aiding a = Ready::fix(52.0 + 2.0 / 111000.0, 6.0 - 1.0 / 68000.0, 41.0, 2.0, 3.0, c.sAcc);
    r.latch(a, 200);
    const Fusa700State before = r.f->state();
    const Fusa700Params& P = *r.f->params();
    // z: the fix in the local frame about the origin, and the velocity.
    Vector3 nwu, pl;
    convert_latLongAlt2LocalTangentPlaneNWU(a.gnss_pos.data, before.lat_long_alt_zero.data, nwu);
    pl.setRotateVecByQuat(nwu, P.qNwuToLocal);
    Dense z(c.m, 1), H(c.m, 18), R(c.m, c.m);
    const double sp[3] = {P.gnssPosBoost * 2.0, P.gnssPosBoost * 2.0, P.gnssPosBoost * 3.0};
    for (int i = 0; i < c.m; ++i) {
      H(i, i) = 1.0;
      z(i, 0) = i < 3 ? pl[i] : a.gnss_vel[i - 3];
      const double s = i < 3 ? sp[i] : P.gnssVelBoost * c.sAcc;
      R(i, i) = s * s;
    }
    VectorF<18> x0;
    x0.setMatMulVec(before.sQx, before.sx);
    Dense x = dense700::col(x0), Pc = covariance(before.sQx);
    dense700::kalmanUpdate(x, Pc, z, H, R);
    r.f->doGnssUpdate();
    const Fusa700State& after = r.f->state();
    VectorF<18> x1;
    x1.setMatMulVec(after.sQx, after.sx);
    EXPECT_LT(dense700::relDiff(dense700::col(x1), x), 1e-12);
    EXPECT_LT(dense700::relDiff(covariance(after.sQx), Pc), 1e-12);
    EXPECT_FALSE(r.f->latchedAiding().gnssValid);
    EXPECT_TRUE(after.lastAiding.gnssValid);
  }
}

TEST(Fusa700Aiding, UnusableAndGatedFixesChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double lat, hAcc, vAcc, gate;
  } cases[] = {{"zero horizontal accuracy", 52.0, 0.0, 3.0, 0.0},
               {"zero vertical accuracy", 52.0, 2.0, 0.0, 0.0},
               {"NaN position", nan, 2.0, 3.0, 0.0},
               {"gated: 5 km off, limit 5", 52.045, 2.0, 3.0, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ready r(c.gate);
    r.steps(20, Ready::fix(52.0, 6.0, 40.0));
    r.latch(Ready::fix(c.lat, 6.0, 40.0, c.hAcc, c.vAcc), 200);
    const Fusa700State before = r.f->state();
    r.f->doGnssUpdate();
    const Fusa700State& after = r.f->state();
    for (int i = 0; i < 18; ++i) {
      EXPECT_EQ(after.sx[i], before.sx[i]) << i;  // bit-identical
      for (int j = 0; j < 18; ++j) EXPECT_EQ(after.sQx(i, j), before.sQx(i, j));
    }
    EXPECT_FALSE(r.f->latchedAiding().gnssValid);
    // The whole step goes on with a finite state.
    EXPECT_NO_THROW(r.f->doOneKalmanStep(Ready::still(210), Fusa700Aiding(), r.rt, r.out, KalmanStepWhole));
  }
}

TEST(Fusa700Aiding, BarometerFirstSampleBaselineAndBadPressures) {
  Ready r;
  r.in.scenario.setFlag(Fusa700ScenarioParams::BarometerUpdate, true);
  r.p = r.in.derive();
  r.f.reset(new Fusa700Filter(&r.p));
  // Before any fix: ignored, firstBarometer kept.
  Fusa700Aiding baro;
  baro.baroValid = true, baro.baro = 100800.0;
  r.steps(3, baro);
  ASSERT_TRUE(r.f->state().firstGNSS);
  r.latch(baro, 40);
  r.f->doBarometerUpdate();
  EXPECT_TRUE(r.f->state().firstBarometer);
  // After a fix the first sample sets the baseline from the origin's altitude.
  r.steps(5, Ready::fix(52.0, 6.0, 40.0));
  ASSERT_FALSE(r.f->state().firstGNSS);
  r.latch(baro, 100);
  r.f->doBarometerUpdate();
  double h = 0.0;
  r.f->pressureToHeight(100800.0, h);
  EXPECT_FALSE(r.f->state().firstBarometer);
  EXPECT_DOUBLE_EQ(r.f->state().barometer_baseheight[1], h);
  EXPECT_DOUBLE_EQ(r.f->state().barometer_baseheight[0], h - r.f->state().lat_long_alt_zero[2]);
  // The baseline follows the satellite altitude with the adaptation pole.
  const double b0 = r.f->state().barometer_baseheight[0];
  r.f->getBaroBaseline(45.0);
  const double c = r.f->params()->c_baroAdaptation;
  EXPECT_DOUBLE_EQ(r.f->state().barometer_baseheight[0], c * b0 + (1.0 - c) * (h - 45.0));
  // Pressures that are not positive and finite change nothing (mend).
  for (double p : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    baro.baro = p;
    r.latch(baro, 120);
    const Fusa700State before = r.f->state();
    r.f->doBarometerUpdate();
    for (int i = 0; i < 18; ++i) EXPECT_EQ(r.f->state().sx[i], before.sx[i]) << p;
    EXPECT_EQ(r.f->state().barometer_baseheight[1], before.barometer_baseheight[1]) << p;
    EXPECT_FALSE(r.f->latchedAiding().baroValid);
  }
}

// The vehicle-motion update: the fix's velocity, or the state's during an outage or
// without a fix; only above velocityHolonomic (1 m/s) and before the coasting time;
// undone when a whitened innovation passes nrHoloCheck.
TEST(Fusa700Aiding, VehicleMotionUpdateTable) {
  struct Row {
    const char* what;
    double fixSpeed, stateSpeed;
    bool outage, fix;
    int64_t coasting;  // ms since the last fix
    double gate;       // nrHoloCheck
    bool applied;
  } rows[] = {{"fix above the threshold", 3.0, 0.5, false, true, 0, 1e9, true},
              {"fix below the threshold", 0.8, 3.0, false, true, 0, 1e9, false},
              {"past the coasting time", 3.0, 3.0, false, true, 20000, 1e9, false},
              {"just before the coasting time", 3.0, 3.0, false, true, 19999, 1e9, true},
              {"gated by the innovation check", 3.0, 0.5, false, true, 0, 1e-12, false},
              {"outage: the state's velocity, above", 0.5, 3.0, true, true, 0, 1e9, true},
              {"outage: the state's velocity, below", 3.0, 0.5, true, true, 0, 1e9, false},
              {"no fix: the state's velocity, above", 0.5, 3.0, false, false, 0, 1e9, true},
              {"no fix: the state's velocity, below", 3.0, 0.5, false, false, 0, 1e9, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ready r;
    r.steps(20, Ready::fix(52.0, 6.0, 40.0));
    Fusa700State& st = r.f->state();
    Fusa700Params& P = *r.f->params();
    ASSERT_FALSE(st.firstGNSS);
    ASSERT_EQ(P.velocityHolonomic, 1.0);
    ASSERT_EQ(P.gnssCoastingTime, 20000);
    P.nrHoloCheck = row.gate;
    // Moving along the heading's horizontal axis, off by a tenth sideways.
    st.lastAiding.gnssValid = row.fix;
    st.lastAiding.gnss_vel = Vector3(row.fixSpeed, 0.1, 0.0);
    st.lastAiding.gnss_sAcc = 0.2;
    st.x[3] = row.stateSpeed, st.x[4] = 0.1, st.x[5] = 0.0;
    st.gnssOutage = row.outage;
    st.coastingGnss = row.coasting;
    const Fusa700State before = st;
    r.f->doHolonomicConstraintUpdate();
    const bool same = std::memcmp(before.sQx.data, st.sQx.data, sizeof(double) * 18 * 18) == 0 &&
                      std::memcmp(before.sx.data, st.sx.data, sizeof(double) * 18) == 0;
    EXPECT_EQ(!same, row.applied);
  }
}
