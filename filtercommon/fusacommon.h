// Numerical core shared by the filters: square-root Kalman measurement and time
// updates, the covariance-form update, the Jacobians of orientation and velocity
// increments with respect to the angular rate, and navigation helpers.
//
// Covariances are carried as P = S·S^T with a lower-triangular S; measurement noise
// as a factor R (covariance R·R^T). Results go into arguments the caller has sized.
// Quaternions are (w, x, y, z) with the Hamilton product.
#pragma once

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

// ---- Square-root measurement updates ----------------------------------------------------
//
// The pre-array [R, H·S; 0, S; -(R^-1·u)^T, x^T] is triangularised by Householder QR
// of its transpose. Its post-array gives the new factor, the state in the new factor's
// coordinates (x) and the normalised innovation e.

// u = y, R diagonal. e receives as many normalised innovations as its length.
void doMeasurementUpdateSquareRoot(zorvek::Vector& x, zorvek::Matrix& S, zorvek::Vector& e,
                                   const zorvek::Vector& y, const zorvek::Matrix& H,
                                   const zorvek::Matrix& R);

// Re-linearised forms: u = H·d + z - zHat with d the plain state error (d = S·x on
// entry, d = S·x with the new S and x on return). With gate, measurement j is used only
// when threshold > |e_j|; rejected ones are dropped and the rest updated again. skip > 0
// leaves the last skip states out of the triangularisation (exact when H does not
// involve them and S is lower triangular). Returns the number of measurements used.
unsigned int doMeasurementUpdateSquareRootZDiag(zorvek::Vector& x, zorvek::Matrix& S,
                                                zorvek::Vector& d, const zorvek::Vector& z,
                                                const zorvek::Vector& zHat,
                                                const zorvek::Matrix& H, const zorvek::Matrix& R,
                                                double threshold, bool gate, unsigned int skip);
// The same with a lower-triangular R (forward substitution). A reduced measurement
// set keeps only the diagonal of R.
unsigned int doMeasurementUpdateSquareRootZTriL(zorvek::Vector& x, zorvek::Matrix& S,
                                                zorvek::Vector& d, const zorvek::Vector& z,
                                                const zorvek::Vector& zHat,
                                                const zorvek::Matrix& H, const zorvek::Matrix& R,
                                                double threshold, bool gate, unsigned int skip);

// Doubles of workspace doMeasurementUpdateSquareRootFusa_fw needs for n states.
inline unsigned long fusaFwWorkspaceSize(unsigned long n) { return (n + 3) * (n + 4) + (n + 4) * (n + 4); }

// Up to three measurements (as many as y holds), nothing allocated: the transposed
// pre-array, H·S and the QR workspace live in work (at least fusaFwWorkspaceSize(n)
// doubles). S must be lower triangular with a zero upper triangle.
void doMeasurementUpdateSquareRootFusa_fw(zorvek::Vector& x, zorvek::Matrix& S, zorvek::Vector& e,
                                          const zorvek::Vector& y, const zorvek::Matrix& H,
                                          const zorvek::Matrix& R, double* work, unsigned long n,
                                          unsigned long skip);

// Doubles of workspace doMeasurementUpdateSquareRootFusaM_fw needs for m measurements of
// n states.
inline unsigned long fusaFwWorkspaceSizeM(unsigned long n, unsigned long m) {
  return (n + m) * (n + m + 1) + (n + m + 1) * (n + m + 1) + m;
}

// The same for m = y.size measurements (H m x n, R diagonal, only its diagonal read):
// work holds at least fusaFwWorkspaceSizeM(n, m) doubles; e receives m values.
void doMeasurementUpdateSquareRootFusaM_fw(zorvek::Vector& x, zorvek::Matrix& S, zorvek::Vector& e,
                                           const zorvek::Vector& y, const zorvek::Matrix& H,
                                           const zorvek::Matrix& R, double* work, unsigned long n,
                                           unsigned long skip);

// Doubles of workspace doMeasurementUpdateSquareRootWork needs for m measurements of n
// states.
inline unsigned long fusaSqrtMeasurementWorkSize(unsigned long m, unsigned long n) {
  return (n + m) * (n + m + 1) + (n + m + 1) * (n + m + 1) + m * (m + 1);
}

// m = y.size measurements with a full noise factor R (m x m, its inverse formed: a
// singular R throws "matrix is singular" before anything changes), nothing allocated:
// everything lives in work (at least fusaSqrtMeasurementWorkSize(m, n) doubles). S
// must be lower triangular with a zero upper triangle.
void doMeasurementUpdateSquareRootWork(zorvek::Vector& x, zorvek::Matrix& S, zorvek::Vector& e,
                                       const zorvek::Vector& y, const zorvek::Matrix& H,
                                       const zorvek::Matrix& R, double* work);

// Covariance form: P (n x n) and R the noise covariance. One allocation for all
// temporaries; a singular innovation covariance throws "matrix is singular" and leaves
// x and P unchanged. P stays exactly symmetric.
void doMeasurementUpdate(zorvek::Vector& x, zorvek::Matrix& P, const zorvek::Vector& z,
                         const zorvek::Matrix& H, const zorvek::Matrix& R);

// ---- Square-root time updates ----------------------------------------------------------------

// S·S^T <- F·S·S^T·F^T + Q·Q^T for a lower-triangular Q; x = S^-1·v with the new S.
void doTimeUpdateSquareRoot(zorvek::Vector& x, zorvek::Matrix& S, const zorvek::Vector& v,
                            const zorvek::Matrix& F, const zorvek::Matrix& Q);
// The same for any n x n Q; x = inverse(S)·v. A singular new S throws "matrix is
// singular" after S was replaced, x unchanged.
void doSqrtTimeUpdate(zorvek::Vector& x, zorvek::Matrix& S, const zorvek::Vector& v,
                      const zorvek::Matrix& F, const zorvek::Matrix& Q, unsigned int n);

// ---- Jacobians and quaternion matrices ---------------------------------------------------------

// d q(ω) / dω (4 x 3) of the increment q = (cos a, sin a·v/a), v = ω·dt/2, a = |v|.
// Small rates use the series limits, so ω = 0 gives (dt/2)·[0; I].
void jacobianBiasDq(const zorvek::Vector& omega, double dt, zorvek::Matrix& J);
// The same through the increment q itself (unit, w >= 0), without the factor dt/2.
void jacobianBiasDqReduced(const zorvek::Quaternion& q, zorvek::Matrix& J);
// p·q = rightMat(q)·p into a 4 x 4 M; q·p = leftMat(q)·p, M resized to 4 x 4.
void rightMat(zorvek::Quaternion q, zorvek::Matrix& M);
void leftMat(zorvek::Quaternion q, zorvek::Matrix& M);
// d vec(q·(0, f)·q*) / dω through jacobianBiasDq(ω, dt); J is 3 x 3.
void jacobianGyrBiasDv(const zorvek::Vector& f, const zorvek::Quaternion& q,
                       const zorvek::Vector& omega, double dt, zorvek::Matrix& J);

// ---- Navigation and attitude helpers ----------------------------------------------------------
//
// Local frames are north-west-up or east-north-up; a rotation matrix maps sensor to
// local coordinates. Positions are (latitude deg, longitude deg, altitude m).

// Orientation from one accelerometer and one magnetometer sample; the declination
// (radians, magnetic north east of true north) turns the magnetic frame into the true one.
void orientAccMag(const zorvek::Vector& a, const zorvek::Vector& m, const double& declination,
                  bool eastNorthUp, zorvek::Matrix3x3& R);
void orientAccMag(const zorvek::Vector& a, const zorvek::Vector& m, const double& declination,
                  bool eastNorthUp, zorvek::Quaternion& q);
// North-west-up orientation built from the east-north-up rows.
void computeOrientationFromAccMagXNorth(const zorvek::Vector& a, const zorvek::Vector& m,
                                        zorvek::Quaternion& q, double declination);
// First-order step: dq = normalised (1, ω·dt/2), q <- q·dq.
void integrateOmegaOneStep(const zorvek::Vector& omega, zorvek::Quaternion& q,
                           zorvek::Quaternion& dq, double dt);
// Vertical gravity (negative, m/s²) of the 1980 gravity formula with a free-air term.
void gravityIgf1980(const zorvek::Vector& position, double& g);
// Earth rate (north, 0, up) in rad/s at a latitude in degrees.
void computeEarthRotationInLtp(double latitudeDeg, zorvek::Vector& v);
// x(k+1) = a·x(k) + b·w(k) of a first-order Gauss-Markov process.
void getFirstOrderLowpassFilterCoefs(double tau, double sigma, double dt, double& a, double& b);
// Replaces an implausible position by the default site at altitude 0.
void latLongAltSanityCheck(zorvek::Vector& position);
// The default site (latitude, longitude in degrees) of latLongAltSanityCheck.
extern const double kDefaultLatitudeDeg;
extern const double kDefaultLongitudeDeg;
// True when some element is strictly greater than bound.
bool anyOutOfRange(const zorvek::Vector& v, double bound);
// Qout = Q with Qout(i, i) = boost where |v_i| > bound; true when any was replaced.
bool doOutOfRangeQBoosting(const zorvek::Vector& v, double bound, double boost,
                           const zorvek::Matrix3x3& Q, zorvek::Matrix3x3& Qout);
