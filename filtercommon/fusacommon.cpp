// Square-root Kalman updates, the covariance-form update and the rate Jacobians.
#include "fusacommon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "zorvek_math.h"
#include "zorvek_matrix_util.h"

using zorvek::Matrix;
using zorvek::Quaternion;
using zorvek::Vector;

namespace {

// Scratch of the updates: inline up to the filter sizes (24 states, 6 measurements),
// from the C library beyond.
using Scratch = zorvek::util::LocalBuffer<4096>;

// Doubles of the transposed measurement pre-array and its workspace: t (N x (N + 1))
// and after it H·S, then the QR workspace ((N + 1) + N·(N + 1)).
inline ZvSize measurementWork(ZvSize n, ZvSize m) {
  // With n = 3 and m = 3, N is 6 and the sum is 42 + 49 = 91. The workspace size functions in the
  // header repeat this formula, so a change of layout has to be made there too.
  const ZvSize N = n + m;
  return N * (N + 1) + (N + 1) * (N + 1);
}

// Writes the transpose of the pre-array [R, H·S; 0, S; -rinvu^T, x^T] into t
// ((n + m) x (n + m + 1)) and triangularises its first n + m - skip rows. hs is
// scratch for the m x n product H·S, reused as the QR workspace.
void triangulariseMeasurement(Matrix& t, double* hs, const Matrix& S, const Matrix& H,
                              const Matrix& R, const double* rinvu, const Vector& x,
                              ZvSize skip, bool hsTriL) {
  const ZvSize n = S.rows, m = H.rows, N = n + m;
  Matrix hsm(m, n, n, hs, ZV_DATA_BORROWED);
  if (hsTriL) {
    hsm.setMatMulMatTriL(H, S);
  } else {
    hsm.setMatMulMat(H, S);
  }
  // The QR step leaves t^T·t unchanged, so R·R^T + H·S·S^T·H^T becomes L11·L11^T and the
  // innovation covariance is factored without being formed. The last column turns into -e in its
  // first m rows and the new x below them.
  Matrix(m, m, t, 0, 0).setTransposeOf(R);
  Matrix(n, m, t, m, 0).setTransposeOf(hsm);
  Matrix(m, n, t, 0, m).setSub_zero(0, 0, m, n);
  Matrix(n, n, t, m, m).setTransposeOf(S);
  for (ZvSize j = 0; j < m; ++j) t(j, N) = -rinvu[j];
  for (ZvSize i = 0; i < n; ++i) t(m + i, N) = x.data[i];
  // The last skip rows stay as loaded. They are already triangular when S is lower triangular and
  // H is zero for those states, because the matching columns of H·S are then zero. The test keeps
  // the unsigned difference from wrapping once skip reaches N.
  const ZvSize rows = skip < N ? N - skip : 0;
  // hs can serve as workspace only now that H·S has been copied into t.
  if (rows > 0) Matrix(rows, N + 1, N + 1, t.data, ZV_DATA_BORROWED).setQRdecomposition(hs);
}

// S <- L22 and x <- x' from the triangularised transpose.
void takeMeasurementResult(const Matrix& t, ZvSize m, Matrix& S, Vector& x) {
  const ZvSize n = S.rows, N = n + m;
  S.setTransposeOfTriU(Matrix(n, n, t, m, m));
  for (ZvSize i = 0; i < n; ++i) x.data[i] = t(m + i, N);
}

// The reduced noise factor of the accepted measurements. A diagonal factor keeps its
// accepted diagonal; a lower-triangular one becomes the Cholesky factor of the
// accepted block of R·R^T (exact for any factor), or the accepted diagonal when that
// block is not positive-definite.
void reducedNoiseFactor(const Matrix& R, const ZvSize* accepted, ZvSize k, bool triL, Matrix& out) {
  if (triL) {
    for (ZvSize a = 0; a < k; ++a)
      for (ZvSize b = 0; b <= a; ++b) {
        // Forms products of whole rows instead of picking entries: if rows 1 and 2 of R are (1, 3,
        // 0) and (0, 4, 5), accepting both gives [10, 12; 12, 41]. Picking [3, 0; 4, 5] out of R
        // would lose the 1 in column 0 and give 9 in place of 10.
        const ZvSize i = accepted[a], j = accepted[b];
        double s = 0.0;
        for (ZvSize c = 0; c <= std::min(i, j); ++c) s += R(i, c) * R(j, c);
        out(a, b) = s;
        out(b, a) = s;
      }
    if (out.setCholesky(false)) return;
  }
  out.setSub_zero(0, 0, k, k);
  for (ZvSize a = 0; a < k; ++a) out(a, a) = R(accepted[a], accepted[a]);
}

// Triangularises with all measurements in scratch memory and writes x, S and d only when that
// result stands. If the gate rejects some, the accepted rows are copied out and the function calls
// itself on the unchanged x, S and d. The new innovations are gated again, so more may drop out;
// each nested call has fewer measurements, which ends the recursion.
unsigned int measurementUpdateZ(Vector& x, Matrix& S, Vector& d, const Vector& z,
                                const Vector& zHat, const Matrix& H, const Matrix& R,
                                double threshold, bool gate, unsigned int skip, bool triL) {
  const ZvSize n = x.size, m = z.size, N = n + m;
  // Copies of the accepted measurements when some but not all pass the gate.
  Vector zr, zHatr;
  Matrix Hr, Rr;
  {
    Scratch buf(measurementWork(n, m) + 2 * m);
    double* base = buf.get();
    Matrix t(N, N + 1, N + 1, base, ZV_DATA_BORROWED);
    double* hs = base + N * (N + 1);
    Vector u(m, hs + (N + 1) * (N + 1), ZV_DATA_BORROWED);
    Vector rinvu(m, u.data + m, ZV_DATA_BORROWED);
    u.setMatMulVec(H, d);
    // The pre-array subtracts H·S·x, which equals H·d because d = S·x on entry, so adding H·d here
    // leaves z - zHat as the innovation. With H·d = 0.2, z = 5 and zHat = 4.5, u is 0.7 and 0.5
    // remains.
    u.setVecAddVecSubVec(u, z, zHat);
    if (triL) {
      rinvu.setLeftDivideTriL(R, u);
    } else {
      rinvu.setLeftDivideDiag(R, u);
    }
    triangulariseMeasurement(t, hs, S, H, R, rinvu.data, x, skip, false);
    if (gate && m > 0) {
      ZvSize k = 0;
      // L11 is lower triangular, so e_j also depends on the measurements before it and their order
      // matters to the gate. With threshold 3 and |e| = 0.5, 3.0, 1.2, k is 2: equality is
      // rejected, and so is a NaN, for which the comparison is false.
      for (ZvSize j = 0; j < m; ++j)
        if (threshold > std::fabs(t(j, N))) ++k;
      if (k == 0) return 0;
      if (k < m) {
        std::unique_ptr<ZvSize[]> accepted(new ZvSize[k]);
        for (ZvSize j = 0, a = 0; j < m; ++j)
          if (threshold > std::fabs(t(j, N))) accepted[a++] = j;
        zr = Vector(k);
        zHatr = Vector(k);
        Hr = Matrix(k, n);
        Rr = Matrix(k, k);
        for (ZvSize a = 0; a < k; ++a) {
          zr[a] = z.data[accepted[a]];
          zHatr[a] = zHat.data[accepted[a]];
          Hr.setSub_mat(H, a, 0, 1, n, accepted[a], 0);
        }
        reducedNoiseFactor(R, accepted.get(), k, triL, Rr);
      }
    }
    // zr is still empty when the gate is off, m is 0 or every measurement passed; t then holds the
    // final result.
    if (zr.size == 0) {
      takeMeasurementResult(t, m, S, x);
      d.setMatMulVec(S, x);
      return static_cast<unsigned int>(m);
    }
  }
  return measurementUpdateZ(x, S, d, zr, zHatr, Hr, Rr, threshold, true, skip, triL);
}

}  // namespace

// ---- Measurement updates ------------------------------------------------------------------------

void doMeasurementUpdateSquareRoot(Vector& x, Matrix& S, Vector& e, const Vector& y,
                                   const Matrix& H, const Matrix& R) {
  const ZvSize n = x.size, m = y.size, N = n + m;
  Scratch buf(measurementWork(n, m) + m);
  double* base = buf.get();
  Matrix t(N, N + 1, N + 1, base, ZV_DATA_BORROWED);
  double* hs = base + N * (N + 1);
  Vector rinvu(m, hs + (N + 1) * (N + 1), ZV_DATA_BORROWED);
  rinvu.setLeftDivideDiag(R, y);
  triangulariseMeasurement(t, hs, S, H, R, rinvu.data, x, 0, false);
  takeMeasurementResult(t, m, S, x);
  // t has N rows, which bounds the read. Column N was loaded with -R^-1·y, hence the change of
  // sign.
  const ZvSize count = std::min<ZvSize>(e.size, N);
  for (ZvSize j = 0; j < count; ++j) e.data[j] = -t(j, N);
}

unsigned int doMeasurementUpdateSquareRootZDiag(Vector& x, Matrix& S, Vector& d, const Vector& z,
                                                const Vector& zHat, const Matrix& H,
                                                const Matrix& R, double threshold, bool gate,
                                                unsigned int skip) {
  return measurementUpdateZ(x, S, d, z, zHat, H, R, threshold, gate, skip, false);
}

unsigned int doMeasurementUpdateSquareRootZTriL(Vector& x, Matrix& S, Vector& d, const Vector& z,
                                                const Vector& zHat, const Matrix& H,
                                                const Matrix& R, double threshold, bool gate,
                                                unsigned int skip) {
  return measurementUpdateZ(x, S, d, z, zHat, H, R, threshold, gate, skip, true);
}

void doMeasurementUpdateSquareRootFusa_fw(Vector& x, Matrix& S, Vector& e, const Vector& y,
                                          const Matrix& H, const Matrix& R, double* work,
                                          unsigned long n, unsigned long skip) {
  // The cap matches rinvy[3] and the workspace size, which counts three measurements. The helper
  // takes its sizes from S and H, so n must equal S.rows and H must have m rows.
  const ZvSize m = y.size < 3 ? y.size : 3, N = n + m;
  Matrix t(N, N + 1, N + 1, work, ZV_DATA_BORROWED);
  double rinvy[3];
  for (ZvSize j = 0; j < m; ++j) rinvy[j] = y.data[j] / R(j, j);
  triangulariseMeasurement(t, work + N * (N + 1), S, H, R, rinvy, x, skip, true);
  takeMeasurementResult(t, m, S, x);
  for (ZvSize j = 0; j < m; ++j) e.data[j] = -t(j, N);
}

void doMeasurementUpdateSquareRootFusaM_fw(Vector& x, Matrix& S, Vector& e, const Vector& y,
                                           const Matrix& H, const Matrix& R, double* work,
                                           unsigned long n, unsigned long skip) {
  const ZvSize m = y.size, N = n + m;
  Matrix t(N, N + 1, N + 1, work, ZV_DATA_BORROWED);
  // The last m doubles of work, behind the QR workspace. For n = 15 and m = 6 they start at 462 +
  // 484 = 946, and the required size is 952.
  double* rinvy = work + measurementWork(n, m);
  for (ZvSize j = 0; j < m; ++j) rinvy[j] = y.data[j] / R(j, j);
  triangulariseMeasurement(t, work + N * (N + 1), S, H, R, rinvy, x, skip, true);
  takeMeasurementResult(t, m, S, x);
  for (ZvSize j = 0; j < m; ++j) e.data[j] = -t(j, N);
}

void doMeasurementUpdateSquareRootWork(Vector& x, Matrix& S, Vector& e, const Vector& y,
                                       const Matrix& H, const Matrix& R, double* work) {
  const ZvSize n = S.rows, m = y.size, N = n + m;
  Matrix t(N, N + 1, N + 1, work, ZV_DATA_BORROWED);
  double* rest = work + measurementWork(n, m);
  Matrix rinv(m, m, m, rest, ZV_DATA_BORROWED);
  // Inverted first, because a throw here must come before x, S and e are touched.
  rinv.setInverseOf(R);
  double* rinvy = rest + m * m;
  for (ZvSize i = 0; i < m; ++i) {
    double s = 0.0;
    for (ZvSize k = 0; k < m; ++k) s += rinv(i, k) * y.data[k];
    rinvy[i] = s;
  }
  triangulariseMeasurement(t, work + N * (N + 1), S, H, R, rinvy, x, 0, true);
  takeMeasurementResult(t, m, S, x);
  for (ZvSize j = 0; j < m; ++j) e.data[j] = -t(j, N);
}

void doMeasurementUpdate(Vector& x, Matrix& P, const Vector& z, const Matrix& H, const Matrix& R) {
  const ZvSize n = x.size, m = z.size;
  const ZvSize total = 2 * m * m + 2 * n * m + m + 2 * n * n;
  // At least one double is requested, since malloc(0) may return null and would then be taken for
  // a lack of memory.
  std::unique_ptr<double, void (*)(void*)> block(
      static_cast<double*>(std::malloc(std::max<ZvSize>(total, 1) * sizeof(double))), std::free);
  if (!block) throw std::bad_alloc();
  double* p = block.get();
  Matrix C(m, m, m, p, ZV_DATA_BORROWED);
  p += m * m;
  Matrix hph(m, m, m, p, ZV_DATA_BORROWED);
  p += m * m;
  Matrix pht(n, m, m, p, ZV_DATA_BORROWED);
  p += n * m;
  Matrix K(n, m, m, p, ZV_DATA_BORROWED);
  p += n * m;
  Vector r(m, p, ZV_DATA_BORROWED);
  p += m;
  Matrix ikh(n, n, n, p, ZV_DATA_BORROWED);
  p += n * n;
  Matrix newP(n, n, n, p, ZV_DATA_BORROWED);

  hph.setABAtSymmetrical(H, P);
  C.setMatAddMat(hph, R);
  // The only step that throws on a singular matrix; x and P are written further down.
  C.setInverseSelf();
  pht.setMatMulTransMat(P, H);
  K.setMatMulMat(pht, C);
  r.setMatMulVec(H, x);
  r.setVecSubVec(z, r);
  x.setSelfAddScaMulMatMulVec(1.0, K, r);
  ikh.setMatMulMat(K, H);
  ikh.setScaMulMat(-1.0, ikh);
  for (ZvSize i = 0; i < n; ++i) ikh(i, i) += 1.0;
  // (I - K·H)·P is symmetric only for the gain K computed above, so the symmetric product is not
  // valid for another gain. It goes to newP because P is still an operand.
  newP.setMatMulMatSymmetrical(ikh, P);
  P = newP;
}

// ---- Time updates -----------------------------------------------------------------------------------

namespace {

// Transpose of [F·S | Q] into t (2n x n), the new factor into S.
void triangulariseTime(Matrix& S, const Matrix& F, const Matrix& Q, ZvSize n, bool triSkip) {
  // The product F·S and the QR workspace share the space after t, so the larger of the two counts.
  // For n = 24 this is 1152 + max(576, 1200) = 2352 doubles, which fits the inline buffer.
  Scratch buf(2 * n * n + std::max(n * n, n + n * (2 * n + 1)));
  Matrix t(2 * n, n, n, buf.get(), ZV_DATA_BORROWED);
  double* rest = buf.get() + 2 * n * n;
  Matrix fs(n, n, n, rest, ZV_DATA_BORROWED);
  fs.setMatMulMat(F, S);
  Matrix(n, n, t, 0, 0).setTransposeOf(fs);
  Matrix(n, n, t, n, 0).setTransposeOf(Q);
  if (triSkip) {
    // With Q lower triangular, Q^T fills the lower half of t as an upper triangle, so column 0
    // ends in n - 1 zeros and each following column in one fewer. A full Q has no such zeros and
    // needs the other branch.
    t.setQRdecompositionTriSkip(n > 0 ? n - 1 : 0, rest);
  } else {
    t.setQRdecomposition(rest);
  }
  S.setTransposeOfTriU(Matrix(n, n, t, 0, 0));
}

}  // namespace

void doTimeUpdateSquareRoot(Vector& x, Matrix& S, const Vector& v, const Matrix& F, const Matrix& Q) {
  triangulariseTime(S, F, Q, x.size, true);
  x.setLeftDivideTriL(S, v);
}

void doSqrtTimeUpdate(Vector& x, Matrix& S, const Vector& v, const Matrix& F, const Matrix& Q,
                      unsigned int n) {
  triangulariseTime(S, F, Q, n, false);
  // The inverse on the stack for the filters' sizes: a step allocates nothing.
  zorvek::util::LocalBuffer<32 * 32> buffer(S.rows * S.cols);
  Matrix inverse(S.rows, S.cols, S.cols, buffer.get(), ZV_DATA_BORROWED);
  inverse.setInverseOf(S);
  x.setMatMulVec(inverse, v);
}

// ---- Jacobians ---------------------------------------------------------------------------------------

void jacobianBiasDq(const Vector& omega, double dt, Matrix& J) {
  const double h = 0.5 * dt;
  const double v[3] = {omega.data[0] * h, omega.data[1] * h, omega.data[2] * h};
  const double a2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double a = std::sqrt(a2);
  // s = sin a / a and c = (cos a - sin a / a) / a², by their series below a = 0.1.
  double s, c;
  // For small a the closed form of c subtracts two nearly equal numbers, and at a = 0 both
  // quotients are 0/0. At a = 0.1 the first omitted terms are below 1e-17, so the branches meet
  // within rounding.
  if (a < 0.1) {
    s = 1.0 + a2 * (-1.0 / 6 + a2 * (1.0 / 120 + a2 * (-1.0 / 5040 + a2 * (1.0 / 362880))));
    c = -1.0 / 3 + a2 * (1.0 / 30 + a2 * (-1.0 / 840 + a2 * (1.0 / 45360 + a2 * (-1.0 / 3991680))));
  } else {
    s = std::sin(a) / a;
    c = (std::cos(a) - s) / a2;
  }
  for (ZvSize j = 0; j < 3; ++j) {
    J(0, j) = -s * v[j] * h;
    // Derivative of s·v_i by v_j, times h for the step from ω to v. For ω = (2, 0, 0) and dt =
    // 0.01, v_0 is 0.01 and J(1, 0) is cos(0.01)·0.005, about 0.005.
    for (ZvSize i = 0; i < 3; ++i) J(i + 1, j) = ((i == j ? s : 0.0) + c * v[i] * v[j]) * h;
  }
}

void jacobianBiasDqReduced(const Quaternion& q, Matrix& J) {
  const double v[3] = {q.x, q.y, q.z};
  const double w = q.w;
  const double s = zorvek::asincInv(std::sqrt(1.0 - w * w));
  const double omw = 1.0 - w;
  double k;
  if (omw < 0.0) {
    k = -1.0 / 3;
  } else if (omw < 5.4e-8) {
    k = -1.0 / 3 - (7.0 / 45) * omw;
  } else {
    // The vector part of q already contains the factor sin a / a, so the divisor is sin² a = 1 -
    // w² where jacobianBiasDq has a². Near w = 1 this tends to 0/0, and the branch above uses the
    // expansion -1/3 - (7/45)·(1 - w).
    k = (w - s) / (1.0 - w * w);
  }
  for (ZvSize j = 0; j < 3; ++j) {
    J(0, j) = -v[j];
    for (ZvSize i = 0; i < 3; ++i) J(i + 1, j) = (i == j ? s : 0.0) + k * v[i] * v[j];
  }
}

void rightMat(Quaternion q, Matrix& M) { M.setRightQuat(q); }

void leftMat(Quaternion q, Matrix& M) {
  M.changeSize(4, 4);
  M.setLeftQuat(q);
}

void jacobianGyrBiasDv(const Vector& f, const Quaternion& q, const Vector& omega, double dt, Matrix& J) {
  const Quaternion fq(0.0, f.data[0], f.data[1], f.data[2]);
  zorvek::MatrixF<4, 4> rq, rf, lq, lf, a, b;
  rq.setRightQuat(q);
  rf.setRightQuat(fq);
  lq.setLeftQuat(q);
  lf.setLeftQuat(fq);
  // The product rule on q·(0, f)·q* gives two terms, one for q and one for its conjugate. C is
  // that conjugation, applied in the loop by negating columns 1 to 3 of b.
  a.setTransMatMulMat(rq, rf);
  b.setMatMulMat(lq, lf);
  // D = R(q)^T·R(f) + L(q)·L(f)·C with C = diag(1, -1, -1, -1).
  for (ZvSize i = 0; i < 4; ++i)
    for (ZvSize j = 0; j < 4; ++j) a(i, j) += j == 0 ? b(i, j) : -b(i, j);
  zorvek::MatrixF<4, 3> g;
  jacobianBiasDq(omega, dt, g);
  // Row 0 belongs to the scalar part, which is zero for every q, so it is left out. The chain rule
  // holds only if q is the increment of the same omega and dt. For ω = 0 and f = (0, 0, 1), dt =
  // 0.01 gives J(0, 1) = 0.01 and J(1, 0) = -0.01.
  J.setMatMulMat(Matrix(3, 4, a, 1, 0), g);
}
