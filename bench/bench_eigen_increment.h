// The bias-compensation terms of a strapdown increment on Eigen types, shared by the
// Eigen renderings of the filters' steps: the helical rate of dq over dt and the
// Jacobian of dq with respect to the gyroscope bias.
#pragma once

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

inline Eigen::Matrix<double, 4, 3> eigenBiasJacobian(const Eigen::Quaterniond& dqIn, double dt) {
  using V3 = Eigen::Vector3d;
  const Eigen::Quaterniond dqh = dqIn.w() < 0.0 ? Eigen::Quaterniond(-dqIn.coeffs()) : dqIn;
  const double s = dqh.vec().norm();
  const double h = s * s <= 0.5 ? std::asin(s) : std::acos(std::min(1.0, dqh.w()));
  const V3 omega = s > 0.0 ? V3(dqh.vec() * (2.0 * h / s / dt)) : V3::Zero();
  const V3 v = omega * (0.5 * dt);
  const double a2 = v.squaredNorm(), a = std::sqrt(a2);
  double sa, ca;
  if (a < 0.1) {
    sa = 1.0 + a2 * (-1.0 / 6 + a2 * (1.0 / 120 + a2 * (-1.0 / 5040 + a2 * (1.0 / 362880))));
    ca = -1.0 / 3 + a2 * (1.0 / 30 + a2 * (-1.0 / 840 + a2 * (1.0 / 45360 + a2 * (-1.0 / 3991680))));
  } else {
    sa = std::sin(a) / a;
    ca = (std::cos(a) - sa) / a2;
  }
  Eigen::Matrix<double, 4, 3> J;
  J.row(0) = -sa * 0.5 * dt * v.transpose();
  J.bottomRows<3>() = (sa * Eigen::Matrix3d::Identity() + ca * v * v.transpose()) * (0.5 * dt);
  return J;
}
