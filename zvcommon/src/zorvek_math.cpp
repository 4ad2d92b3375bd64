/*
 * Evaluates quotients such as sin(x)/x with their first and second derivatives, and adds clamped
 * inverse sine and cosine, floating-point comparisons and gamma-type functions. Near zero the
 * quotients become 0/0 or subtract nearly equal numbers, so the functions from sinc to
 * disincHessian switch to a four-term series in x * x below their own thresholds and use the
 * closed form elsewhere. Nothing here keeps state between calls.
 */
#include "zorvek_math.h"

#include <cmath>
#include <cstring>

namespace zorvek {

namespace {

// Horner form, highest power first.
inline double horner4(double s, double c0, double c1, double c2, double c3) {
  return ((c3 * s + c2) * s + c1) * s + c0;
}

inline void sincos(double x, double* s, double* c) { ::sincos(x, s, c); }

}  // namespace

double sinc(double x) {
  // At this bound the first omitted term, x^8 / 362880, is about 1.1e-16, half the spacing of
  // doubles at 1, so leaving it out costs no more than rounding.
  if (std::fabs(x) < 0.050190914246321355) {
    double s = x * x;
    return horner4(s, 1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0);
  }
  return std::sin(x) / x;
}

double sincJacobian(double x) {
  if (std::fabs(x) < 0.05904227960167175) {
    double s = x * x;
    return x * horner4(s, -1.0 / 3.0, 1.0 / 30.0, -1.0 / 840.0, 1.0 / 45360.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  return cs / x - sn / (x * x);
}

double sincHessian(double x) {
  if (std::fabs(x) < 0.04486095539256875) {
    double s = x * x;
    return horner4(s, -1.0 / 3.0, 1.0 / 10.0, -1.0 / 168.0, 1.0 / 6480.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  return (2.0 * sn / (x * x) - sn - 2.0 * cs / x) / x;
}

double cosinc(double x) {
  // With x = 1e-9, cos(x) rounds to 1 and the closed form would give 0 instead of 0.5; the series
  // avoids that subtraction.
  if (std::fabs(x) < 0.061376541846515406) {
    double s = x * x;
    return horner4(s, 0.5, -1.0 / 24.0, 1.0 / 720.0, -1.0 / 40320.0);
  }
  return (1.0 - std::cos(x)) / (x * x);
}

double cosincJacobian(double x) {
  if (std::fabs(x) < 0.06773385303251855) {
    double s = x * x;
    return x * horner4(s, -1.0 / 12.0, 1.0 / 180.0, -1.0 / 6720.0, 1.0 / 453600.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  return sn / (x * x) - (2.0 - 2.0 * cs) / (x * x * x);
}

double cosincHessian(double x) {
  if (std::fabs(x) < 0.05146510070086663) {
    double s = x * x;
    return horner4(s, -1.0 / 12.0, 1.0 / 60.0, -1.0 / 1344.0, 1.0 / 64800.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  return (cs - (6.0 * cs - 6.0) / (x * x) - 4.0 * sn / x) / (x * x);
}

double asinc(double x) {
  if (std::fabs(x) < 0.015679843745529276) {
    double s = x * x;
    return horner4(s, 1.0, 1.0 / 6.0, 3.0 / 40.0, 5.0 / 112.0);
  }
  return std::asin(x) / x;
}

double asincJacobian(double x) {
  if (std::fabs(x) < 0.010649333937042363) {
    double s = x * x;
    return x * horner4(s, 1.0 / 3.0, 3.0 / 10.0, 15.0 / 56.0, 35.0 / 144.0);
  }
  return 1.0 / (x * std::sqrt(1.0 - x * x)) - std::asin(x) / (x * x);
}

double asincHessian(double x) {
  if (std::fabs(x) < 0.00809185095426405) {
    double s = x * x;
    return horner4(s, 1.0 / 3.0, 9.0 / 10.0, 75.0 / 56.0, 245.0 / 144.0);
  }
  double r = std::sqrt(1.0 - x * x);
  return 2.0 * std::asin(x) / (x * x * x) + std::pow(1.0 - x * x, -1.5) - 2.0 / (x * x * r);
}

double disinc(double x) {
  if (std::fabs(x) < 0.07220038303931696) {
    double s = x * x;
    return horner4(s, 1.0 / 6.0, -1.0 / 120.0, 1.0 / 5040.0, -1.0 / 362880.0);
  }
  return (x - std::sin(x)) / (x * x * x);
}

double disincJacobian(double x) {
  if (std::fabs(x) < 0.07632716972793631) {
    double s = x * x;
    return x * horner4(s, -1.0 / 60.0, 1.0 / 1260.0, -1.0 / 60480.0, 1.0 / 4989600.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  double x3 = x * x * x;
  return (1.0 - cs) / x3 - 3.0 * (x - sn) / (x3 * x);
}

double disincHessian(double x) {
  if (std::fabs(x) < 0.05799456382805544) {
    double s = x * x;
    return horner4(s, -1.0 / 60.0, 1.0 / 420.0, -1.0 / 12096.0, 1.0 / 712800.0);
  }
  double sn, cs;
  sincos(x, &sn, &cs);
  return (sn + (6.0 * cs - 6.0) / x + 12.0 * (x - sn) / (x * x)) / (x * x * x);
}

double asinClamped(double x) {
  // Rounding can push a computed sine slightly past 1, where std::asin gives NaN. A NaN input
  // fails both tests and stays NaN.
  if (x <= -1.0) return -1.570796326794897;
  if (x >= 1.0) return 1.570796326794897;
  return std::asin(x);
}

double acosClamped(double x) {
  if (x <= -1.0) return 3.141592653589793;
  if (x >= 1.0) return 0.0;
  return std::acos(x);
}

double asincInv(double x) {
  // The negated test also sends NaN here, where it stays NaN.
  if (!(std::fabs(x) > 0.00026)) return 1.0 - x * x / 6.0;
  if (std::fabs(x) >= 1.0) return 0.6366197723675814;
  return x / std::asin(x);
}

bool fuzzyIsEqual(double a, double b) {
  return std::fabs(a - b) <= 1e-16 * std::fmax(std::fabs(a), std::fabs(b));
}

bool fuzzyIsEqual(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool fuzzyCompareRelative(double a, double b, double factor) {
  return std::fabs(a - b) <= factor * std::fmax(std::fabs(a), std::fabs(b));
}

int64_t ulpDiff(double a, double b) {
  if (a == b) return 0;
  int64_t ia, ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  // Unsigned subtraction wraps where signed overflow would be undefined. 1.0 and the next double
  // up have adjacent bit patterns, so they give 1.
  uint64_t d = static_cast<uint64_t>(ia) - static_cast<uint64_t>(ib);
  int64_t sd;
  std::memcpy(&sd, &d, sizeof sd);
  // Arises for values that differ only in sign, like 1.0 and -1.0, and has no positive
  // counterpart. ulpCompare's cast then reads it as 2^63, a very large distance.
  if (sd == INT64_MIN) return sd;
  return sd < 0 ? -sd : sd;
}

bool ulpCompare(double a, double b, uint64_t maxUlps) {
  if (a == b) return true;
  return static_cast<uint64_t>(ulpDiff(a, b)) <= maxUlps;
}

double xlog2(double x) { return std::log(x) * 1.4426950408889634; }

double gamma(double x) {
  // Reflection formula: 1 - x lies between 0.5 and 1.5, so the inner call goes straight to the sum
  // below and the recursion is one deep.
  if (std::fabs(x) < 0.5) return 3.141592653589793 / (gamma(1.0 - x) * std::sin(3.141592653589793 * x));
  static const double c[9] = {0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
                              771.32342877765313,   -176.61502916214059,   12.507343278686905,
                              -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};
  double z = x - 1.0;
  double a = c[0];
  for (int i = 1; i < 9; ++i) a += c[i] / (z + i);
  double t = (z + 8.0) - 0.5;
  // Power and exponential share one exponent. For x = 170 the power alone would be beyond 1e380
  // and overflow, though the result, about 4e304, fits.
  return std::exp((z + 0.5) * std::log(t) - t) * 2.5066282746310002 * a;
}

double digamma(double x) {
  double sum = 0.0;
  while (x < 11.0) {
    // One turn subtracts a third of 1/x + 1/(x+1) + 1/(x+2), and the final 3.0 * sum restores the
    // factor. For x = 1 the term is 11/18, and three times that is 1 + 1/2 + 1/3.
    sum -= (x + 0.4226497308103742) * (x + 1.5773502691896257) / (x * (x + 1.0) * (x + 2.0));
    x += 3.0;
  }
  double r = 1.0 / x, q = r * r;
  static const double p[10] = {-1.5773502691896257, -0.4226497308103742, 3.0,         -1.0 / 12.0,
                               691.0 / 32760.0,     -1.0 / 132.0,        1.0 / 240.0, -1.0 / 252.0,
                               1.0 / 120.0,         -1.0 / 12.0};
  double poly = p[0];
  for (int i = 1; i < 10; ++i) poly = poly * q + p[i];
  return std::log(x) + q * poly - 0.5 * r + 3.0 * sum;
}

double trigamma(double x) {
  double sum = 0.0;
  while (x < 9.0) {
    double x2 = x * x, x3 = x2 * x, x4 = x2 * x2;
    // A third of 1/x^2 + 1/(x+1)^2 + 1/(x+2)^2: for x = 1 it is 0.4537, tripled after the loop to
    // 1.3611 = 1 + 1/4 + 1/9.
    sum += (x4 + 4.0 * x3 + 6.0 * x2 + 4.0 * x + 4.0 / 3.0) /
           ((x4 + 6.0 * x3 + 13.0 * x2 + 12.0 * x + 4.0) * x2);
    x += 3.0;
  }
  sum *= 3.0;
  double r = 1.0 / x, q = r * r;
  return r * (1.0 + q * (1.0 / 6.0 +
                         q * (-1.0 / 30.0 +
                              q * (1.0 / 42.0 + q * (-1.0 / 30.0 + q * (5.0 / 66.0 + q * (-691.0 / 2730.0 + 0.0 * q))))))) +
         0.5 * q + sum;
}

}  // namespace zorvek
