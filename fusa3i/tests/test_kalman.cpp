// The 3i time update, measurement updates and correction against independent
// references: the covariance propagation rebuilt from the transition and noise tables
// with Eigen, and the covariance-form Kalman update solved with LAPACK.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cstring>
#include <vector>

#include "filter_fixture.h"

using namespace zorvek;
using namespace fusa3itest;

namespace {

// Selects both the parameter flags set by paramsFor and the branches of referenceFW, so the filter
// and its reference run in the same magnetometer mode.
enum class MagMode { None, Aided, Vru };

// The clip fields are bit masks with bit i for axis i: the value 2 is y alone, 4 is z alone.
struct PredictCase {
  const char* name;
  MagMode mode;
  bool zru;
  uint16_t clipAcc, clipGyr, clipMag;
};

// F and W of the time update for the filter as it is before predict().
void referenceFW(const Fusa3iFilter& f, MagMode mode, Mat& F, Mat& W) {
  const Fusa3iParams& p = *f.params;
  const Fusa3iState& s = f.state;
  const double dt = p.sampleTime;
  const Mat R = toEigen(f.R_ls);
  const Vec w = toEigen(f.sensorData.gyr);
  // Bias-compensated increment (the filter-common Jacobian, written out here).
  Mat Rdq = Mat::Identity(3, 3);
  // With zero rotation running, Rdq stays the identity and the gyro increment and its bias drop
  // out, leaving the earth-rate term in the orientation block.
  if (!s.zruRunning) {
    const Vec phi = 0.5 * dt * w;
    const double th = phi.norm();
    Mat J = Mat::Zero(4, 3);
    if (th > 0) {
      const double sc = std::sin(th) / th;
      // Derivative of the quaternion (cos|phi|, phi·sin|phi|/|phi|) by the half-angle vector phi;
      // the factor dt/2 applied below turns it into a derivative by angular rate.
      J.row(0) = -sc * phi.transpose();
      J.block(1, 0, 3, 3) = sc * Mat::Identity(3, 3) + ((std::cos(th) - sc) / (th * th)) * phi * phi.transpose();
    } else {
      // At zero rate sin(th)/th tends to 1 and the scalar row to 0; this branch gives that limit
      // without dividing 0 by 0.
      J.block(1, 0, 3, 3) = Mat::Identity(3, 3);
    }
    J *= dt / 2;
    const Vec b = toEigen(s.x_gyrBias);
    Vec d(4);
    d << f.sensorData.dq.w, f.sensorData.dq.x, f.sensorData.dq.y, f.sensorData.dq.z;
    d -= J * b;
    // Subtracting J·b is a first-order step that leaves the unit sphere, and a rotation matrix
    // needs a unit quaternion.
    d.normalize();
    Rdq = rotation(Quaternion(d[0], d[1], d[2], d[3]));
  }
  // Spatial pole and noise of the aided mode.
  double cs = 0.0;
  // These defaults serve the mode without a magnetometer: cs = 0 forgets the field state at each
  // step, while Ms = 0 and sdMagVar = 1 make its noise block the identity.
  Mat Ms = Mat::Zero(3, 3);
  double sdMagVar = 1.0;
  if (mode == MagMode::Aided) {
    const Vec aL = R * toEigen(f.sensorData.dv) / dt + toEigen(p.gravity_l);
    const Vec vl = p.c_vel * toEigen(s.v_l) + dt * aL;
    // Squared distance travelled in one step, scaled by dp_boost. At rest e = 0, so the
    // exponential is 1, the pole is capped at c_mag_max and the spatial noise Ms vanishes.
    const double e = std::pow(dt * p.dp_boost, 2) * vl.squaredNorm();
    cs = std::min(std::exp(-e / p.p_mag_spat), p.c_mag_max);
    Ms = std::sqrt(e) * toEigen(p.sQw_mag_spat);
    sdMagVar = std::max(std::min(toEigen(s.mag_var).squaredNorm() * p.f_magvar, p.sd_w_mag_temporal_max),
                        p.sd_w_mag_temporal_min);
  }
  F = Mat::Identity(12, 12);
  F.block(0, 0, 3, 3) = p.c_acc * Mat::Identity(3, 3);
  // An orientation error tilts gravity into the acceleration state. The coupling scales with c_acc
  // - 1, so it disappears when the acceleration does not decay.
  F.block(0, 9, 3, 3) = (p.c_acc - 1.0) * R * cross(R.transpose() * toEigen(p.gravity_l));
  for (int i = 0; i < 3; ++i) F(3 + i, 3 + i) = p.c_gyrBias[i];
  F.block(6, 6, 3, 3) = (mode == MagMode::Vru ? 1.0 : cs) * Mat::Identity(3, 3);
  F.block(9, 9, 3, 3) = Rdq.transpose() + cross(dt * R.transpose() * toEigen(p.earthRotation_l));
  F.block(9, 3, 3, 3) = dt * Mat::Identity(3, 3);
  // R turns the body-frame orientation error into the local frame, D shrinks its vertical part to
  // 0.9999 per step, and Rᵀ turns it back. This acts on whole rows, so it must follow the filling
  // of the rotation and bias blocks; eval() is there because the same block is read and written.
  if (mode == MagMode::None) {
    Mat D = Mat::Identity(3, 3);
    D(2, 2) = 0.9999;
    F.block(9, 0, 3, 12) = (R.transpose() * D * R * F.block(9, 0, 3, 12)).eval();
  }
  // Clip-inflated noise.
  Mat gN = toEigen(p.sQvGyr), aN = toEigen(p.sQvAcc);
  // Gyro clipping takes precedence and inflates all three axes of both sensors whatever clipAcc
  // holds. The "gyr clip" case has clipAcc 1 yet raises y and z too, whereas clipAcc 2 alone
  // raises just aN(1, 1). The constant is pi/180.
  if (f.sensorData.clipGyr) {
    gN += p.f_gyr_oor * p.gyrRange * 0.017453292519943295 * Mat::Identity(3, 3);
    aN += p.f_acc_oor * p.accRange * Mat::Identity(3, 3);
  } else {
    for (int i = 0; i < 3; ++i)
      if (f.sensorData.clipAcc & (1 << i)) aN(i, i) += p.f_acc_oor * p.accRange;
  }
  const double Qg = w.squaredNorm() * p.f_gyr_dynamic;
  // The low-pass state is advanced by this sample in a local copy, since the time update uses the
  // new value and the filter must stay untouched here.
  const Vec lpf = p.c_f_gyrLPF_dynamic * toEigen(s.gyrLPF) + (1 - p.c_f_gyrLPF_dynamic) * w;
  const double Qlpf = lpf.squaredNorm() * p.f_gyrLPF_dynamic * p.f_gyrLPF_dynamic;
  // W is a square-root factor holding standard deviations; the process noise covariance is W·Wᵀ.
  W = Mat::Zero(12, 12);
  W.block(0, 0, 3, 3) = (1 - p.c_acc) * R * aN;  // boost 1: the monitor's threshold is never reached
  W.block(3, 3, 3, 3) = toEigen(p.sQwGyrBias);
  if (mode == MagMode::Vru) {
    // magDistMin = magDistMax: dist is that value; the projection gives dist_z = 1.
    const double dist = p.magDistMax, distZ = p.doProjectMagOnHoriPlane ? 1.0 : dist;
    W(6, 6) = dist, W(7, 7) = dist, W(8, 8) = distZ;
  } else {
    Mat Qm = Mat::Zero(3, 3);
    Qm(0, 0) = Qm(1, 1) = sdMagVar;
    Qm(2, 2) = 1.0;
    // Independent noises add as variances, element by element: deviations of 3 and 4 combine to 5.
    W.block(6, 6, 3, 3) = (Ms.cwiseProduct(Ms) + Qm.cwiseProduct(Qm)).cwiseSqrt();
  }
  for (int i = 0; i < 3; ++i)
    W(9 + i, 9 + i) = dt * std::sqrt(gN(i, i) * gN(i, i) + Qg + (mode == MagMode::Vru ? Qlpf : 0.0));
}

Fusa3iParams paramsFor(MagMode mode) {
  Fusa3iParams p = plausibleParams();
  p.doMagAidedUpdate = mode == MagMode::Aided;
  p.doMagAidedVruUpdate = mode == MagMode::Vru;
  p.doProjectMagOnHoriPlane = mode == MagMode::Vru;
  p.doMagUpdate = mode != MagMode::None;
  return p;
}

}  // namespace

TEST(Fusa3iPredict, FactorPropagatesTheCovarianceOfTheTables) {
  const PredictCase cases[] = {
      {"heading decay", MagMode::None, false, 0, 0, 0},   {"field aided", MagMode::Aided, false, 0, 0, 0},
      {"vertical reference", MagMode::Vru, false, 0, 0, 0}, {"zero rotation", MagMode::None, true, 0, 0, 0},
      {"acc clip y", MagMode::Aided, false, 2, 0, 0},      {"gyr clip", MagMode::Vru, false, 1, 4, 1},
  };
  for (const PredictCase& c : cases)
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const Fusa3iParams p = paramsFor(c.mode);
      Fusa3iFilter f(&p);
      randomise(f, seed);
      f.state.zruRunning = c.zru;
      f.sensorData.clipAcc = c.clipAcc, f.sensorData.clipGyr = c.clipGyr, f.sensorData.clipMag = c.clipMag;
      Mat F, W;
      // The reference and the copies of the old factor and quaternion must be taken before
      // predict(), which overwrites the state they are read from.
      referenceFW(f, c.mode, F, W);
      const Mat L0 = toEigen(f.state.sQx);
      const Quaternion q0 = f.state.q_ls;
      f.predict();
      const Mat L = toEigen(f.state.sQx);
      // Factors are compared through L·Lᵀ because a triangular factor is unique only up to the
      // signs of its columns.
      EXPECT_LT(relErr(L * L.transpose(), F * L0 * L0.transpose() * F.transpose() + W * W.transpose()), 1e-12);
      EXPECT_TRUE(lowerTriangular(f.state.sQx));
      EXPECT_LT(relErr(L * toEigen(f.state.sx), toEigen(f.state.x)), 1e-12);
      if (c.zru) {
        // Compared bit for bit: a zero-rotation step must leave the quaternion alone, not merely
        // multiply it by something close to the identity.
        EXPECT_EQ(std::memcmp(&q0, &f.state.q_ls, sizeof q0), 0);
      }
      if (c.clipAcc || c.clipGyr) {
        EXPECT_EQ(f.state.isValidAge, p.isValidAgeInit);
      }
      if (c.clipGyr) {
        // The quotient is cut, not rounded: 49.9 samples give a countdown of 49.
        EXPECT_EQ(f.state.gyrClipCountdown, static_cast<int>(std::trunc(p.tau_acc / p.sampleTime)));
      }
      // The rotation matrix follows q_ls.
      EXPECT_LT(relErr(toEigen(f.R_ls), rotation(f.state.q_ls)), 1e-15);
    }
}

namespace {

// Covariance-form update of x = L·sx with P = L·Lᵀ, solved with LAPACK: returns the new P
// and x and the chi-square rᵀS⁻¹r.
void covarianceUpdate(const Mat& L, const Vec& sx, const Mat& H, const Mat& sR, const Vec& y, Mat& P1, Vec& x1,
                      double& chi2) {
  const Mat P = L * L.transpose();
  const Vec x = L * sx;
  // Innovation covariance; sR is a square-root factor like W, hence the product with its
  // transpose.
  Mat S = H * P * H.transpose() + sR * sR.transpose();
  const Mat HP = H * P;
  const Vec r = y - H * x;
  // B = [HP | r], solve S·X = B.
  Mat B(3, 13);
  B.block(0, 0, 3, 12) = HP;
  B.col(12) = r;
  std::vector<lapack_int> piv(3);
  // One factorisation serves all 13 right-hand sides: the first 12 columns become S⁻¹HP, the
  // transposed gain, and the last S⁻¹r. Row-major order with a leading dimension of 13 relies on B
  // being stored row by row. S is overwritten by its LU factors, and ASSERT_EQ requires this
  // function to return void.
  ASSERT_EQ(LAPACKE_dgesv(LAPACK_ROW_MAJOR, 3, 13, S.data(), 3, piv.data(), B.data(), 13), 0);
  P1 = P - HP.transpose() * B.block(0, 0, 3, 12);
  x1 = x + HP.transpose() * B.col(12);
  chi2 = r.dot(B.col(12));
}

// Columns 6..8 belong to the field state and 9..11 to the orientation error, which R carries into
// the local frame before the cross product with the measured field.
Mat magH(const Mat& R, const Vec& y, const Mat& first) {
  Mat H = Mat::Zero(3, 12);
  H.block(0, 6, 3, 3) = first;
  H.block(0, 9, 3, 3) = -cross(y) * R;
  return H;
}

}  // namespace

TEST(Fusa3iUpdates, EqualTheCovarianceFormUpdate) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE("update " + std::to_string(which) + " seed " + std::to_string(seed));
      Fusa3iParams p = paramsFor(which == 2 ? MagMode::Vru : MagMode::Aided);
      p.nrMagCheck[0] = 0.0;                // never rejects
      p.magResTh = p.magResWinTh = 1e9;     // never flags
      Fusa3iFilter f(&p);
      randomise(f, seed + 10 * which);
      // Prior factor, state and rotation are copied first, because the update under test replaces
      // the factor and state in place.
      const Mat L = toEigen(f.state.sQx);
      const Vec sx = toEigen(f.state.sx);
      const Mat R = toEigen(f.R_ls);
      const Vec mL = R * toEigen(f.aiding.mag);
      Mat H, sR;
      Vec y;
      if (which == 0) {
        H = Mat::Zero(3, 12);
        H.block(0, 0, 3, 3) = Mat::Identity(3, 3);
        // Acceleration beyond gravity, which loosens the measurement noise: with gravity_l[2] =
        // -9.81 a norm of 9.81 adds nothing, while 10.81 gives a = 1 and adds f_acc_dynamic to
        // each variance.
        const double a = f.sensorData.acc.l2Norm() + p.gravity_l[2];
        sR = Mat::Zero(3, 3);
        for (int i = 0; i < 3; ++i) sR(i, i) = std::sqrt(std::pow(p.sQv_accLowPass(i, i), 2) + a * a * p.f_acc_dynamic);
        // A pseudo-measurement: the acceleration state is observed as zero.
        y = Vec::Zero(3);
        f.doAccelerationUpdate();
      } else if (which == 1) {
        y = mL;
        y[2] = 0.0;
        H = magH(R, y, toEigen(p.RnMagUpdate));
        sR = toEigen(p.sQvMag);
        // The vertical field component was zeroed above, so its row gets a deviation of 100, a
        // variance of 10000, and hardly influences the result.
        sR(2, 2) = 100.0;
        f.doMagAidedUpdate();
      } else {
        Mat Pm = Mat::Identity(3, 3);
        Pm(2, 2) = 0.0;
        y = Pm * mL;
        H = magH(R, y, Pm);
        sR = toEigen(p.sQv_magAidedVru);
        sR(2, 2) = 100.0;
        f.doMagAidedVruUpdate();
      }
      Mat P1;
      Vec x1;
      double chi2 = 0;
      covarianceUpdate(L, sx, H, sR, y, P1, x1, chi2);
      const Mat L1 = toEigen(f.state.sQx);
      EXPECT_LT(relErr(L1 * L1.transpose(), P1), 1e-12);
      EXPECT_LT(relErr(L1 * toEigen(f.state.sx), x1), 1e-12);
      EXPECT_TRUE(lowerTriangular(f.state.sQx));
    }
  }
}

TEST(Fusa3iUpdates, RejectedUpdatesRestoreTheFactorBitForBit) {
  for (int which = 0; which < 2; ++which) {
    Fusa3iParams p = paramsFor(which == 0 ? MagMode::Aided : MagMode::Vru);
    p.nrMagCheck[0] = 1e-9, p.nrMagCheck[1] = 5;  // any residual is large
    p.magResTh = 0.0, p.magResCountUpTh = 10;     // any residual is flagged
    p.magResThGyrBias = 1e9;
    Fusa3iFilter f(&p);
    randomise(f, 77);
    const MatrixF<12, 12> L0(f.state.sQx);
    const VectorF<12> sx0(f.state.sx);
    if (which == 0)
      f.doMagAidedUpdate();
    else
      f.doMagAidedVruUpdate();
    // Exact equality over all 12 × 12 doubles: undoing the update arithmetically would leave
    // rounding differences and fail here.
    EXPECT_EQ(std::memcmp(L0.data, f.state.sQx.data, sizeof(double) * 144), 0) << which;
    EXPECT_EQ(std::memcmp(sx0.data, f.state.sx.data, sizeof(double) * 12), 0) << which;
  }
}

TEST(Fusa3iCorrect, FeedsBackTheOrientationError) {
  for (bool redefine : {false, true})
    for (unsigned seed = 1; seed <= 4; ++seed) {
      Fusa3iParams p = paramsFor(MagMode::Aided);
      p.doRedefine = redefine;
      Fusa3iFilter f(&p);
      randomise(f, seed);
      // A turn about the vertical of 2·atan(0.141/0.99), about 16.2 degrees.
      f.state.q_redefine = Quaternion(0.99, 0.0, 0.0, 0.141, true);
      const Mat L0 = toEigen(f.state.sQx);
      const Vec x0 = L0 * toEigen(f.state.sx);
      const Quaternion q0 = f.state.q_ls;
      f.correct();
      // The error has moved into the quaternion, so it must be exactly zero here or it would be
      // applied a second time.
      for (int i = 9; i < 12; ++i) EXPECT_EQ(f.state.x[i], 0.0);
      const Quaternion& q = f.state.q_ls;
      EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0, 1e-14);
      EXPECT_TRUE(lowerTriangular(f.state.sQx));
      const Mat L = toEigen(f.state.sQx);
      EXPECT_LT(relErr(L * toEigen(f.state.sx), toEigen(f.state.x)), 1e-12);
      // Covariance: G on the orientation rows (and Rr on rows 0..2, 6..8) of the old factor.
      Mat T = Mat::Identity(12, 12);
      T.block(9, 9, 3, 3) = Mat::Identity(3, 3) + 0.5 * cross(x0.segment(9, 3));
      if (redefine) {
        const Mat Rr = rotation(f.state.q_redefine);
        // Only the acceleration and field states are turned with the local frame; the gyro bias
        // and the orientation error are expressed in the body frame and keep their rows.
        T.block(0, 0, 3, 3) = Rr;
        T.block(6, 6, 3, 3) = Rr;
      }
      EXPECT_LT(relErr(L * L.transpose(), T * L0 * L0.transpose() * T.transpose()), 1e-12);
      // The fed-back quaternion: q0·(1, -x_ori/2) normalised (then the redefinition).
      Quaternion e(1.0, -x0[9] / 2, -x0[10] / 2, -x0[11] / 2, true);
      // The error is a body-frame one and multiplies from the right; the redefinition changes the
      // local frame and multiplies from the left.
      Quaternion expect = q0.selfMulQuat(e);
      if (redefine) expect = f.state.q_redefine.selfMulQuat(expect);
      // The absolute value is needed because q and -q describe the same rotation.
      EXPECT_NEAR(std::fabs(expect.w * q.w + expect.x * q.x + expect.y * q.y + expect.z * q.z), 1.0, 1e-14);
    }
}
