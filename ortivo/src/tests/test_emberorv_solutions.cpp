// The estimator end to end on the simulator's sensor model (m = D^-1 (u - o) + noise):
// the ellipsoid fit against the linear least-squares solution of LAPACK's dgels, the
// three-dimensional truth table, the two-dimensional solution, the selection rules and
// inputs that must not crash.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "emberorv.h"
#include "orv_sim_samples.h"
#include "orv_test_support.h"

using orvtest::SimSamples;

namespace {

const double kDeg = M_PI / 180.0;

// Ground truth of the sensor model: d is row-major D and o the offset, so a raw sample m is
// corrected by u = D m + o.
struct Truth {
  double d[9];
  double o[3];
};

// Builds diag(a, b, c) times a rotation about x, row by row. With 1.1, 0.95, 1.0 and 10 degrees
// the rows are (1.1, 0, 0), (0, 0.936, -0.165) and (0, 0.174, 0.985).
Truth diagTimesRx(double a, double b, double c, double angleDeg, const double o[3]) {
  const double cs = std::cos(angleDeg * kDeg), sn = std::sin(angleDeg * kDeg);
  return Truth{{a, 0, 0, 0, b * cs, -b * sn, 0, c * sn, c * cs}, {o[0], o[1], o[2]}};
}

// Tumbling fast enough to cover the sphere within a minute at 100 Hz.
SimSamples samplesOf(ZvSimMotion motion, const Truth& t, double dip, double noise, int count = 6000,
                     uint64_t seed = 66, double turnRate = 1.5) {
  // The default of 6000 samples at 100 Hz spans 60 seconds. The turn rate has to be set before the
  // samples are drawn from the configuration.
  ZvSimDeviceConfig c = orvtest::simDevice(motion, t.d, t.o, dip, noise);
  c.turnRate = turnRate;
  return orvtest::simSamples(c, seed, 100, count);
}

// The angle of the rotation nearest to a matrix close to the identity (its skew part).
double rotationAngle(const zorvek::Matrix& r) {
  // For a rotation matrix these three values are the axis times the sine of the angle, so their
  // length is that sine. The asin folds angles above 90 degrees back (120 would read as 60), which
  // is why the matrix must be near the identity. The fmin keeps a rounding excess over 1 from
  // turning into NaN.
  const double x = (r(2, 1) - r(1, 2)) / 2, y = (r(0, 2) - r(2, 0)) / 2, z = (r(1, 0) - r(0, 1)) / 2;
  return std::asin(std::fmin(1.0, std::sqrt(x * x + y * y + z * z)));
}

// Both arguments must hold nine values in the same row-major order; the size of a is not checked
// here.
double frobenius(const zorvek::Matrix& a, const double* b) {
  double s = 0.0;
  for (size_t k = 0; k < 9; ++k) s += (a.data[k] - b[k]) * (a.data[k] - b[k]);
  return std::sqrt(s);
}

// Runs the estimator and returns what it printed.
std::string runOf(EmberOrv& orv, const SimSamples& s) {
  // Only one capture of stdout can be open at a time, so the captured text has to be fetched
  // before the next call.
  testing::internal::CaptureStdout();
  orv.run(s.mag, s.zvec);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(EmberOrvFit, SphereOfRadiusTwoAboutAnOffsetCentre) {
  // D = I / 2, o = (-1/2, 0, 0): the raw samples lie on the sphere of radius 2 about (1, 0, 0).
  const double o[3] = {-0.5, 0.0, 0.0};
  // The raw sample (3, 0, 0), for instance, corrects to 0.5 * 3 - 0.5 = 1 along x, which is unit
  // length.
  const Truth t{{0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, {o[0], o[1], o[2]}};
  const SimSamples s = samplesOf(ZV_SIM_MOTION_TUMBLING, t, 60.0, 0.0, 2000);
  EmberOrv orv;
  orv.setInputs(s.mag, s.zvec);
  // Calling the stage by itself lets the checks see the fit before selection, alignment and
  // refinement change the state.
  orv.ellipseFit();
  const EmberOrvState& st = *orv.getState();
  EXPECT_TRUE(st.map3D);
  // An ellipsoid fixes D only up to a rotation on its left. The direct comparison works because
  // the truth is a positive multiple of the identity, which is already the triangular factor that
  // the fit gives.
  EXPECT_LT(frobenius(st.D, t.d), 1e-9);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(st.o[k], o[k], 1e-9);
  for (size_t i = 0; i < st.magCorrected.rows; ++i) {
    const double* c = st.magCorrected.rowPtr(i);
    ASSERT_NEAR(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 1.0, 1e-9) << i;
  }
}

TEST(EmberOrvFit, FirstFitIsTheLinearLeastSquaresSolution) {
  const double o[3] = {0.3, -0.2, 0.15};
  // With noise the samples no longer lie exactly on one ellipsoid, so agreement with dgels shows
  // that the same minimum was found and not just the same exact solution.
  const SimSamples s = samplesOf(ZV_SIM_MOTION_TUMBLING, diagTimesRx(1.1, 0.95, 1.0, 10.0, o), 60.0, 0.001);
  EmberOrv orv;
  orv.setInputs(s.mag, s.zvec);
  orv.ellipseFit();
  const EmberOrvState& st = *orv.getState();
  ASSERT_TRUE(st.map3D);
  // Back from D = L^T / w, o = h / w: A = D^T D w^2, b = 2 D^T o w^2, c = (o·o - 1) w^2,
  // with w^2 fixed by trace(A) = 1.
  double dtd[3][3], dto[3], trace = 0.0, oo = 0.0;
  // The relations come from expanding |D y + o|^2 = 1 into y^T D^T D y + 2 (D^T o)^T y + o·o - 1 =
  // 0, which is then scaled by w^2.
  for (int i = 0; i < 3; ++i) {
    dto[i] = 0.0;
    for (int k = 0; k < 3; ++k) {
      dtd[i][k] = 0.0;
      for (int e = 0; e < 3; ++e) dtd[i][k] += st.D(e, i) * st.D(e, k);
      dto[i] += st.D(k, i) * st.o[k];
    }
    trace += dtd[i][i];
    oo += st.o[i] * st.o[i];
  }
  const double w2 = 1.0 / trace;
  // The order matches the unknowns listed for dgels. Off-diagonal elements of A appear once here
  // because the factor 2 sits in the matrix row below.
  const double ours[9] = {dtd[0][0] * w2, dtd[1][1] * w2, dtd[0][1] * w2, dtd[0][2] * w2, dtd[1][2] * w2,
                          2 * dto[0] * w2, 2 * dto[1] * w2, 2 * dto[2] * w2, (oo - 1.0) * w2};

  // The same problem with a33 = 1 - a11 - a22 eliminated, solved by dgels:
  // unknowns (a11, a22, a12, a13, a23, b1, b2, b3, c).
  const lapack_int n = static_cast<lapack_int>(s.mag.rows);
  std::vector<double> x(static_cast<size_t>(n) * 9), rhs(static_cast<size_t>(n));
  for (lapack_int i = 0; i < n; ++i) {
    const double y1 = s.mag(i, 0), y2 = s.mag(i, 1), y3 = s.mag(i, 2);
    // Putting a33 = 1 - a11 - a22 into the equation leaves y3^2 without an unknown, and it moves
    // to the right-hand side. For y = (1, 2, 3) the row is (-8, -5, 4, 6, 12, 1, 2, 3, 1) and the
    // right-hand side is -9.
    const double row[9] = {y1 * y1 - y3 * y3, y2 * y2 - y3 * y3, 2 * y1 * y2, 2 * y1 * y3, 2 * y2 * y3, y1, y2, y3, 1};
    for (int k = 0; k < 9; ++k) x[static_cast<size_t>(i) * 9 + k] = row[k];
    rhs[static_cast<size_t>(i)] = -y3 * y3;
  }
  // dgels overwrites x with its factorization and leaves the nine unknowns in the first nine
  // elements of rhs. A return of 0 means success; a positive one would mean that the columns lack
  // full rank.
  ASSERT_EQ(LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', n, 9, 1, x.data(), 9, rhs.data(), 1), 0);
  // The tolerance is relative, with a floor for small coefficients: below 1e-3 in size they are
  // held to 1e-12 absolute.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(ours[k], rhs[k], 1e-9 * std::fmax(std::fabs(rhs[k]), 1e-3)) << k;
}

TEST(EmberOrvSolution3D, TruthTable) {
  const double o[3] = {0.3, -0.2, 0.15}, zero[3] = {0, 0, 0};
  const Truth distorted = diagTimesRx(1.1, 0.95, 1.0, 10.0, o);
  // Its determinant is 0.5^3 = 0.125, which the run reports as too small.
  const Truth half{{0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, {0, 0, 0}};
  const double c60 = std::cos(60 * kDeg), s60 = std::sin(60 * kDeg);
  // A pure rotation has determinant 1, so only the diagonal can give it away: the first two
  // diagonal elements are cos 60° = 0.5.
  const Truth rz60{{c60, -s60, 0, s60, c60, 0, 0, 0, 1}, {zero[0], zero[1], zero[2]}};
  struct Case {
    const char* name;
    Truth truth;
    double noise;
    int grade;
    const char* message;  // a line the run prints, or null for none
    // Switches on the numeric comparison with the truth; the other cases check the grade, the
    // flags, the selection size and any message given.
    bool accurate;
  };
  const Case cases[] = {
      {"distorted, noise 0", distorted, 0.0, 3, nullptr, true},
      {"distorted, noise 0.001", distorted, 0.001, 3, nullptr, true},
      {"distorted, noise 0.004", distorted, 0.004, 2, nullptr, false},
      {"half identity", half, 0.001, 1, "Determinant D too small\n", false},
      {"rotation about z by 60 degrees", rz60, 0.001, 1, "Diagonal of D not significant enough\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimSamples s = samplesOf(ZV_SIM_MOTION_TUMBLING, c.truth, 60.0, c.noise);
    // A new estimator for each case keeps state from leaking into the next.
    EmberOrv orv;
    const std::string printed = runOf(orv, s);
    const EmberOrvOutput* out = orv.getOutput();
    EXPECT_TRUE(out->map3D);
    EXPECT_EQ(out->result, c.grade);
    EXPECT_TRUE(out->valid);
    if (c.message) {
      EXPECT_EQ(printed, c.message);
    }
    // One sample per cell on a grid of 25 by 50 gives at most 1250.
    EXPECT_LE(out->magCorrectedSelection.rows, 1250u);
    if (!c.accurate) continue;
    EXPECT_TRUE(printed.empty()) << printed;
    EXPECT_LT(frobenius(out->D, c.truth.d), 5e-4);
    double oe = 0.0;
    for (int k = 0; k < 3; ++k) oe += (out->o[k] - c.truth.o[k]) * (out->o[k] - c.truth.o[k]);
    EXPECT_LT(std::sqrt(oe), 5e-4);
    // D·D_true^-1 is a rotation of at most 0.1 degrees: the alignment, not only D^T D.
    zorvek::Matrix dt(3, 3, c.truth.d), dti(3, 3), rel(3, 3);
    dti.setInverseOf(dt);
    // If D = R D_true for a rotation R, D^T D is the same as the truth's whatever R is, while this
    // product gives R back.
    rel.setMatMulMat(out->D, dti);
    const double angle = rotationAngle(rel);
    EXPECT_LT(angle, 0.1 * kDeg);
    std::printf("angle %g deg, D error %g\n", angle / kDeg, frobenius(out->D, c.truth.d));
    // The state keeps the sine of the dip with a negative sign, not an angle: -0.866 for 60
    // degrees.
    EXPECT_NEAR(orv.getState()->dip, -std::sin(60.0 * kDeg), 1e-3);
    EXPECT_EQ(out->normalizedResidualMagnetic.cols, 3u);
    EXPECT_EQ(out->normalizedResidualDipAngle.cols, 1u);
    // The three-dimensional solution does not use the vertical residual, so it has to stay zero.
    EXPECT_EQ(out->normalizedResidualZvector.maxAbsVal(nullptr, nullptr), 0.0);
    std::printf("3-D refinement: %d iterations, %zu samples selected\n", orv.refinementIterations(),
                static_cast<size_t>(out->magCorrectedSelection.rows));
  }
}

TEST(EmberOrvSolution2D, TurningAboutTheVertical) {
  const double o[3] = {0.2, -0.1, 0.3};
  const Truth truth{{1.1, 0, 0, 0, 0.9, 0, 0, 0, 1.0}, {o[0], o[1], o[2]}};
  // The first dip agrees with the 67 degrees that the two-dimensional solution assumes; the second
  // does not, and shows what holds regardless.
  for (double dip : {67.0, 50.0}) {
    SCOPED_TRACE(dip);
    const SimSamples s = samplesOf(ZV_SIM_MOTION_TURNING, truth, dip, 0.001);
    EmberOrv orv;
    // The fit stage alone: every corrected sample lies in the plane z = 0.
    orv.setInputs(s.mag, s.zvec);
    orv.ellipseFit();
    EXPECT_FALSE(orv.getState()->map3D);
    for (size_t i = 0; i < s.mag.rows; ++i) ASSERT_NEAR(orv.getState()->magCorrected(i, 2), 0.0, 1e-12);

    // The estimator that just ran the fit alone now runs in full on the same inputs, so leftovers
    // of the earlier stage must not matter.
    const std::string printed = runOf(orv, s);
    const EmberOrvOutput* out = orv.getOutput();
    EXPECT_FALSE(out->map3D);
    EXPECT_TRUE(out->valid);
    EXPECT_LE(out->magCorrectedSelection.rows, 360u);
    // The lower bound requires the turn to have filled most of the 360 possible places.
    EXPECT_GT(out->magCorrectedSelection.rows, 300u);
    EXPECT_LT(orv.refinementIterations(), 20);
    std::printf("2-D refinement (dip %g): %d iterations from the fit's start, grade %d\n", dip,
                orv.refinementIterations(), out->result);
    // The two-dimensional solution has two magnetic residuals and three vertical ones per row, and
    // leaves the dip residual at zero.
    EXPECT_EQ(out->normalizedResidualMagnetic.cols, 2u);
    EXPECT_EQ(out->normalizedResidualZvector.cols, 3u);
    EXPECT_EQ(out->normalizedResidualDipAngle.maxAbsVal(nullptr, nullptr), 0.0);
    // Unit lengths and the configured dip of -67 degrees along the measured vertical.
    double along = 0.0, worst = 0.0;
    for (size_t i = 0; i < s.mag.rows; ++i) {
      const double* c = out->magCorrected.rowPtr(i);
      worst = std::fmax(worst, std::fabs(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) - 1.0));
      // Each dot product is the component of a corrected sample along the measured vertical. Their
      // mean evens out the noise and should be -sin 67° = -0.9205.
      along += c[0] * s.zvec(i, 0) + c[1] * s.zvec(i, 1) + c[2] * s.zvec(i, 2);
    }
    EXPECT_LT(worst, 0.01);
    EXPECT_NEAR(along / s.mag.rows, std::sin(-67.0 * kDeg), 2e-3);
    // Turning in a plane shows only the horizontal part of the field, which the solution scales to
    // cos 67° = 0.391. A simulated dip of 50 degrees has cos 50° = 0.643, so its gains come out
    // near 0.61 times the truth and cannot be compared with it.
    if (dip != 67.0) continue;
    // In the plane the gains and the centre match the truth, whatever the heading.
    double dtd[2][2];
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) {
        dtd[i][k] = 0.0;
        // The sum takes all three rows of D, since a rotation on the left can spread the first two
        // columns over them. D^T D cancels that rotation.
        for (int e = 0; e < 3; ++e) dtd[i][k] += out->D(e, i) * out->D(e, k);
      }
    // The expected values are the squared gains: 1.1^2 = 1.21 and 0.9^2 = 0.81.
    EXPECT_NEAR(dtd[0][0], 1.21, 5e-3);
    EXPECT_NEAR(dtd[1][1], 0.81, 5e-3);
    EXPECT_NEAR(dtd[0][1], 0.0, 5e-3);
    zorvek::Matrix di(3, 3);
    di.setInverseOf(out->D);
    zorvek::Vector centre(3);
    // The centre is the raw point that corrects to zero, D c + o = 0, so c = -D^-1 o, and a
    // rotation on the left cancels here too. The expected plane coordinates are -0.182 and 0.111;
    // the height is not compared because turning about the vertical does not reveal it.
    centre.setMatMulVec(di, out->o);
    EXPECT_NEAR(-centre[0], -o[0] / 1.1, 5e-3);
    EXPECT_NEAR(-centre[1], -o[1] / 0.9, 5e-3);
  }
}

TEST(EmberOrvSolution2D, ZeroElevationFailsTheValidity) {
  const double o[3] = {0.2, -0.1, 0.3};
  const Truth truth{{1.1, 0, 0, 0, 0.9, 0, 0, 0, 1.0}, {o[0], o[1], o[2]}};
  const SimSamples s = samplesOf(ZV_SIM_MOTION_TURNING, truth, 67.0, 0.001, 3000);
  EmberOrv orv;
  // The stages are called one by one in the order they build on each other, stopping before the
  // solution is formed so that the state can be altered in between.
  orv.setInputs(s.mag, s.zvec);
  orv.ellipseFit();
  orv.geometricalSelection();
  orv.rotationAlignment2D();
  orv.refinement2D();
  // The change is made on a copy, which has no effect on the estimator until setState hands it
  // back.
  EmberOrvState state = *orv.getState();
  state.elevation = 0.0;
  orv.setState(state);
  orv.formSolution2D();
  // Capturing starts only here, so the text compared is what grade itself prints.
  testing::internal::CaptureStdout();
  orv.grade();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "D or o not valid\n");
  EXPECT_EQ(orv.getOutput()->result, ZvOrvResultFailed);
}

TEST(EmberOrvSelection, OneSamplePerOccupiedCell) {
  // Corrected samples given directly (D = I, o = 0).
  struct Case {
    const char* name;
    bool map3D;
    std::vector<std::vector<double>> rows;
    // One expected flag per row: 1 for a selected sample, 0 for one left out.
    std::vector<double> selected;
  };
  const double tiny = 1e-9;
  const Case cases[] = {
      // Equal directions: the same distance from the cell centre, the lower position wins.
      {"tie", false, {{0.3, 0.8, 0}, {0.6, 1.6, 0}, {-1, 0, 0}}, {1, 0, 1}},
      // +π/2 is the only elevation of band E - 1; just below it falls into band E - 2.
      {"pole", true, {{0, 0, 1}, {tiny, 0, 1}}, {1, 1}},
      // A band without samples selects nothing.
      {"two bands", true, {{1, 0, 0}, {1, 0.001, 0}, {0, 1, -1}}, {1, 0, 1}},
      // A sample that is not finite is never selected and disturbs nothing.
      {"not finite", true, {{NAN, 0, 0}, {1, 0, 0}, {INFINITY, 1, 0}}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmberOrvState s;
    s.map3D = c.map3D;
    s.D.setIdentity(1.0);
    zorvek::Matrix m(c.rows.size(), 3);
    for (size_t i = 0; i < c.rows.size(); ++i)
      for (size_t k = 0; k < 3; ++k) m(i, k) = c.rows[i][k];
    // The same matrix serves as both inputs, which keeps their row counts equal.
    s.setInputs(m, m);
    s.setMagCorrected(m);
    EmberOrv orv;
    orv.setState(s);
    orv.geometricalSelection();
    const EmberOrvState& st = *orv.getState();
    for (size_t i = 0; i < c.selected.size(); ++i) EXPECT_EQ(st.selection[i], c.selected[i]) << i;
    size_t count = 0;
    for (double x : c.selected) count += x == 1.0;
    EXPECT_EQ(st.nSamplesSelection, count);
    EXPECT_EQ(st.magSelection.rows, count);
  }
  // Band of +π/2 and just below.
  zorvek::Vector az, el;
  EmberOrvState s;
  // Only the nonzero elements are written below; the test relies on the rest of the two rows being
  // zero.
  s.setNSamples(2);
  s.magCorrected(0, 2) = 1.0;
  s.magCorrected(1, 0) = tiny, s.magCorrected(1, 2) = 1.0;
  s.cart2sph(az, el);
  // Elevation maps to a band by floor(el * 24 / π + 12). At π/2 this is 12 + 12 = 24, while 1e-9
  // below it gives 24 - 7.6e-9, which floors to 23. The bands therefore run from 0 to 24, and the
  // last holds the pole alone.
  EXPECT_EQ(std::floor(el[0] * 24 / M_PI + 12), 24.0);
  EXPECT_EQ(std::floor(el[1] * 24 / M_PI + 12), 23.0);

  // Dense tumbling fills at most one sample per cell of 25 x 50.
  const double o[3] = {0.1, 0.2, -0.1};
  // Unit gains and no rotation make D the identity; 20000 samples at 100 Hz are 200 seconds of
  // tumbling.
  const SimSamples samples = samplesOf(ZV_SIM_MOTION_TUMBLING, diagTimesRx(1.0, 1.0, 1.0, 0.0, o), 60.0, 0.0, 20000);
  EmberOrv orv;
  orv.setInputs(samples.mag, samples.zvec);
  orv.ellipseFit();
  orv.geometricalSelection();
  EXPECT_GT(orv.getState()->nSamplesSelection, 300u);
  EXPECT_LE(orv.getState()->nSamplesSelection, 1250u);
}

TEST(EmberOrvSelection, VectorHelpers) {
  zorvek::Vector in(6);
  const double v[6] = {3, 1, 3, -2, 1, 7};
  in = v;
  zorvek::Vector out, labels;
  EmberOrv::sort(out, in);
  EXPECT_TRUE(out == orvtest::vec({-2, 1, 1, 3, 3, 7}));
  EmberOrv::unique(out, labels, in);
  EXPECT_TRUE(out == orvtest::vec({-2, 1, 3, 7}));
  // The labels give each input element its position among the unique values: the leading 3 is at
  // position 2, and -2 at position 0.
  EXPECT_TRUE(labels == orvtest::vec({2, 1, 2, 0, 1, 3}));
  EmberOrv::unique(out, labels, orvtest::vec({5}));
  EXPECT_TRUE(out == orvtest::vec({5}));
  EXPECT_TRUE(labels == orvtest::vec({0}));
  EmberOrv::getIndex(out, in, 3.0);
  EXPECT_TRUE(out == orvtest::vec({0, 2}));
  // A value that does not occur must empty the output, which still holds two positions from the
  // call before.
  EmberOrv::getIndex(out, in, 4.0);
  EXPECT_EQ(out.size, 0u);
  // The input has six elements, so position 9 is skipped; positions 5 and 0 give 7 and 3.
  EmberOrv::getByIndex(out, in, orvtest::vec({5, 9, 0}));
  EXPECT_TRUE(out == orvtest::vec({7, 3}));
}

TEST(EmberOrvRun, InputsThatMustNotCrash) {
  const double o[3] = {0.3, -0.2, 0.15};
  const Truth distorted = diagTimesRx(1.1, 0.95, 1.0, 10.0, o);
  const SimSamples good = samplesOf(ZV_SIM_MOTION_TUMBLING, distorted, 60.0, 0.001, 1500);
  const SimSamples still = samplesOf(ZV_SIM_MOTION_STILL, distorted, 60.0, 0.0, 600);
  // Spoils one element in each chosen row and moves through the columns. With a step of 7 these
  // are row 0 column 0, row 7 column 1 and row 14 column 2.
  auto withRows = [&](const SimSamples& base, double value, size_t every) {
    SimSamples s = base;
    for (size_t i = 0; i < s.mag.rows; i += every) s.mag(i, i % 3) = value;
    return s;
  };
  struct Case {
    const char* name;
    SimSamples samples;
  };
  // Squaring 1e300 overflows to infinity and squaring 1e-300 underflows to zero. Six rows are
  // fewer than the nine unknowns of the ellipsoid fit, and the last case has no samples at all.
  const Case cases[] = {
      {"still, noise off", still},
      {"some NaN", withRows(good, NAN, 7)},
      {"some infinite", withRows(good, INFINITY, 11)},
      {"huge", withRows(good, 1e300, 13)},
      {"tiny", withRows(good, 1e-300, 1)},
      {"six rows", orvtest::simSamples(orvtest::simDevice(ZV_SIM_MOTION_TUMBLING, distorted.d, distorted.o, 60, 0),
                                       1, 1, 6)},
      {"no rows", SimSamples{zorvek::Matrix(), zorvek::Matrix()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmberOrv orv;
    const std::string printed = runOf(orv, c.samples);
    const EmberOrvOutput* out = orv.getOutput();
    EXPECT_GE(out->result, 0);
    EXPECT_LE(out->result, 3);
    // D and o have to be finite only when the output claims to be valid.
    if (out->valid) {
      EXPECT_TRUE(out->D.isValid(0.0) && out->o.isValid(0.0));
    }
    // A device at rest without noise repeats a single point, which determines no ellipsoid, so the
    // run must fail and say so.
    if (std::string(c.name) == "still, noise off") {
      EXPECT_EQ(out->result, ZvOrvResultFailed);
      EXPECT_FALSE(printed.empty());
    }
    if (printed.find("Caught Exception") != std::string::npos) {
      EXPECT_EQ(out->result, ZvOrvResultFailed);
      // Equal first and last positions mean that the text was printed exactly once.
      EXPECT_EQ(printed.find("Caught Exception"), printed.rfind("Caught Exception"));
    }
  }
}

TEST(EmberOrvSolution3D, NoBiasOverFiftySeeds) {
  const double o[3] = {0.3, -0.2, 0.15};
  const Truth truth = diagTimesRx(1.1, 0.95, 1.0, 10.0, o);
  const int runs = 50;
  // Twelve running sums: nine for the elements of D and three for o.
  double sum[12] = {}, sumSquares[12] = {};
  for (int seed = 1; seed <= runs; ++seed) {
    const SimSamples s = samplesOf(ZV_SIM_MOTION_TUMBLING, truth, 60.0, 0.001, 6000, static_cast<uint64_t>(seed));
    EmberOrv orv;
    runOf(orv, s);
    const EmberOrvOutput* out = orv.getOutput();
    // A run with a lower grade ends the test here, since its errors would distort the statistics.
    ASSERT_EQ(out->result, ZvOrvResultGood) << seed;
    for (int k = 0; k < 12; ++k) {
      const double e = k < 9 ? out->D.data[k] - truth.d[k] : out->o[k - 9] - truth.o[k - 9];
      sum[k] += e;
      sumSquares[k] += e * e;
    }
  }
  for (int k = 0; k < 12; ++k) {
    const double mean = sum[k] / runs;
    // The sample variance from the running sums, with runs - 1 = 49 in the denominator because the
    // mean comes from the same data.
    const double sd = std::sqrt((sumSquares[k] - runs * mean * mean) / (runs - 1));
    // The mean error must lie within three standard errors of zero. For 50 runs that is 3 / √50,
    // or 0.42 of the spread of a single run.
    EXPECT_LT(std::fabs(mean), 3.0 * sd / std::sqrt(static_cast<double>(runs))) << "element " << k;
  }
}
