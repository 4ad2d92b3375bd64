// Scalar helpers of the math library.
#pragma once

#include <cstdint>

namespace zorvek {

double sinc(double x);
double sincJacobian(double x);
double sincHessian(double x);
double cosinc(double x);
double cosincJacobian(double x);
double cosincHessian(double x);
double asinc(double x);
double asincJacobian(double x);
double asincHessian(double x);
double disinc(double x);
double disincJacobian(double x);
double disincHessian(double x);
double asinClamped(double x);
double acosClamped(double x);
double asincInv(double x);
inline double sq(double x) { return x * x; }

// |a - b| <= 1e-16 * max(|a|, |b|); false for any NaN and for equal infinities.
bool fuzzyIsEqual(double a, double b);
// |a - b| <= tolerance.
bool fuzzyIsEqual(double a, double b, double tolerance);
// |a - b| <= factor * max(|a|, |b|).
bool fuzzyCompareRelative(double a, double b, double factor);
int64_t ulpDiff(double a, double b);
bool ulpCompare(double a, double b, uint64_t maxUlps);

inline double interpolate(double t, double a, double b) { return t * a + (1.0 - t) * b; }
double xlog2(double x);
double gamma(double x);
double digamma(double x);
double trigamma(double x);

}  // namespace zorvek
