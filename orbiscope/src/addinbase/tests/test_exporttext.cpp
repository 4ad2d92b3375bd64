// The exporters' number text against glibc's printf of the same values and forms.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exporttext.h"

namespace {

std::string printed(const char* format, double v) {
  // 512 bytes hold the longest text asked for: -DBL_MAX with nine decimals takes a sign, 309
  // digits, a point and 9 decimals, 320 characters.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Values where rounding is decided: exact binary ties, values next to them, powers of ten,
// the ends of the double range, -0.0, NaN of both signs and the infinities; then values of
// random bits and of random magnitudes.
std::vector<double> testValues() {
  std::vector<double> values = {0.0,     -0.0,     0.5,       1.5,         2.5,       -0.5,   0.125,     0.375,
                                2.675,   1e15,     1e-7,      5e-7,        4.5e-7,    0.0000005, 1e22,   1e23,
                                DBL_MAX, -DBL_MAX, DBL_MIN,   DBL_TRUE_MIN, 9.5,      99.995, 0.045,     1.0000005,
                                NAN,     -NAN,     INFINITY,  -INFINITY,   123456789.123456789};
  for (int k = -12; k <= 12; ++k) {
    // Halfway between two numbers of six decimals, as near as a double gets: k = 0 gives 5e-7, k =
    // 1 gives 1.5e-6. One step away from the tie the last digit may round differently.
    const double tie = (2 * k + 1) / 2.0 * std::pow(10.0, -6);
    values.push_back(tie);
    values.push_back(std::nextafter(tie, 0.0));
    values.push_back(std::nextafter(tie, 1.0));
  }
  for (int e = -20; e <= 20; ++e) values.push_back(std::pow(10.0, e));
  // The fixed seed makes every run test the same values, so a mismatch can be repeated. It must
  // not be 0, since the shifts and XORs below would then yield 0 for ever.
  uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = next();
    double v;
    // Any 64 bits make a double, so this also brings in subnormal numbers, huge exponents and
    // NaNs.
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    // The cast comes before the subtraction, because an unsigned difference would wrap instead of
    // going negative. The numerators run from -1000000000 to 1000000000.
    values.push_back(double(int64_t(next() % 2000000001) - 1000000000) / 1024.0);  // exact ties at coarse precisions
    // Either sign, with decimal exponents from -15 to 14.99.
    values.push_back((next() % 2 ? 1 : -1) * std::pow(10.0, double(next() % 3000) / 100.0 - 15.0));
  }
  return values;
}

TEST(ExportText, FixedAndGeneralFormsEqualPrintf) {
  // snprintf takes its decimal separator from LC_NUMERIC; another locale could print a comma.
  std::setlocale(LC_NUMERIC, "C");
  const std::vector<double> values = testValues();
  for (int precision : {0, 2, 4, 6, 7, 9}) {
    const std::string format = "%." + std::to_string(precision) + "f";
    int mismatches = 0;
    for (double v : values) {
      std::string ours;
      exporttext::appendFixed(ours, v, precision);
      // Each mismatch is counted, but only the first four per precision are printed; the check
      // after the loop still fails on the full count.
      if (ours != printed(format.c_str(), v) && ++mismatches < 5)
        ADD_FAILURE() << format << " of " << printed("%.17g", v) << ": " << ours << " against " << printed(format.c_str(), v);
    }
    EXPECT_EQ(mismatches, 0) << format;
  }
  int mismatches = 0;
  for (double v : values) {
    std::string ours;
    // Seven significant digits rather than decimals: %g drops trailing zeros and turns to
    // exponents for large and small values, so 1e15 becomes "1e+15".
    exporttext::appendGeneral(ours, v, 7);
    if (ours != printed("%.7g", v) && ++mismatches < 5)
      ADD_FAILURE() << "%.7g of " << printed("%.17g", v) << ": " << ours << " against " << printed("%.7g", v);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ExportText, IntegerFormsEqualPrintf) {
  const int64_t values[] = {0, 1, 7, 9, 10, 99, 100, 12345, 65535, 99999, 100000, 4294967295ll, -1, -7, -99, -12345,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  char buffer[64];
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    std::string ours;
    exporttext::appendSigned(ours, v);
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
    EXPECT_EQ(ours, buffer);
    // The width is a minimum, so 12345 stays whole at width 2. Zeros go behind the sign and blanks
    // before it: -7 at width 4 is "-007" or "  -7".
    for (int width : {2, 4, 5}) {
      ours.clear();
      exporttext::appendSigned(ours, v, width, '0');
      std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(v));
      EXPECT_EQ(ours, buffer) << "%0" << width << "d";
      ours.clear();
      exporttext::appendSigned(ours, v, width, ' ');
      std::snprintf(buffer, sizeof buffer, "%*lld", width, static_cast<long long>(v));
      EXPECT_EQ(ours, buffer) << "%" << width << "d";
    }
    // Negative values stop here, since -1 would become 18446744073709551615 as an unsigned number.
    if (v < 0) continue;
    for (int width : {0, 5, 10}) {
      ours.clear();
      exporttext::appendUnsigned(ours, uint64_t(v), width, ' ');
      std::snprintf(buffer, sizeof buffer, "%*llu", width, static_cast<unsigned long long>(v));
      EXPECT_EQ(ours, buffer) << "%" << width << "u";
      ours.clear();
      exporttext::appendUnsigned(ours, uint64_t(v), width, '0');
      std::snprintf(buffer, sizeof buffer, "%0*llu", width, static_cast<unsigned long long>(v));
      EXPECT_EQ(ours, buffer) << "%0" << width << "u";
    }
  }
}

}  // namespace
