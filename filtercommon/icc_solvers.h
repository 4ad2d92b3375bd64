// Closed-form solvers of the in-run compass calibration: the sphere, axis-aligned
// ellipsoid and general ellipsoid fits from accumulated normal equations, the small
// rotation between magnetometer and orientation frame, rotation-vector conversions and
// the running (Welford) statistics of the disturbance check.
//
// Every solve copies the caller's system into the helper's own storage and solves it
// by Householder QR there, so the caller's sums are never changed. The last argument
// is the caller's work vector (at least 110 doubles); nothing allocates.
#pragma once

#include "zorvek_matrix.h"
#include "zorvek_quaternion.h"
#include "zorvek_vector.h"

class Helper {
 public:
  // Doubles the work vector of the solves must hold.
  enum { kWorkSize = 110 };

  Helper();

  // Sphere a·|m|² + 2·uᵀm = 1 (H 4 x 4, g 4): offset = -u / a.
  void solve4DOF(zorvek::Vector3& offset, const zorvek::Matrix& H, const zorvek::Vector& g,
                 zorvek::Vector& work);
  // Axis-aligned ellipsoid Σ aᵢxᵢ² + 2·Σ uᵢxᵢ = 1 (6 x 6): offset and per-axis gains
  // of mean 1. False (gains one, offset zero) when the fit is not an ellipsoid or not
  // finite.
  bool solve6DOF(zorvek::Vector3& offset, zorvek::Vector3& gains, const zorvek::Matrix& H,
                 const zorvek::Vector& g, zorvek::Vector& work);
  // General ellipsoid xᵀQx + 2·uᵀx = 1 (9 x 9): offset b and a matrix K of mean
  // diagonal 1 such that K⁻¹·(m - b) has one length on the ellipsoid. False (identity,
  // offset zero) when the fit is not an ellipsoid or not finite.
  bool solve9DOF(zorvek::Vector3& offset, zorvek::Matrix3x3& matrix, const zorvek::Matrix& H,
                 const zorvek::Vector& g, zorvek::Vector& work);
  // x = H⁻¹·g (3 x 3); rotation = the matrix of the rotation vector -x.
  void solveRot(zorvek::Matrix3x3& rotation, const zorvek::Matrix& H, const zorvek::Vector& g,
                zorvek::Vector& work);

  static void helicalToRMat(const zorvek::Vector3& r, zorvek::Matrix3x3& rotation);
  // Rotation vector (axis times angle in rad) of a rotation matrix.
  static void rMatToHelical(const zorvek::Matrix3x3& rotation, zorvek::Vector3& r);

  // Welford's update with the k values taken before x.
  static void updateVarianceCalculation(double& mean, double& sumSq, double x, unsigned long k);
  // Sample standard deviation sqrt(sumSq / (n - 1)); 0 for n < 2.
  double stdDev(double mean, double sumSq, unsigned long n) const;

  // Sums a window of increments: q the product of the rows of dq (w, x, y, z per row),
  // v the velocity increments (rows of dv) turned into the frame at the window start.
  static void sdiWindow(zorvek::Quaternion& q, zorvek::Vector3& v, const zorvek::Matrix& dq,
                        const zorvek::Matrix& dv);

 private:
  // The n x n system copied into m_system and solved into m_solution.
  zorvek::Vector& solveCopy(const zorvek::Matrix& H, const zorvek::Vector& g, ZvSize n,
                            zorvek::Vector& work);

  zorvek::VectorF<9> m_solutionStorage;
  zorvek::MatrixF<9, 9> m_system;
  zorvek::Vector m_solution;
};
