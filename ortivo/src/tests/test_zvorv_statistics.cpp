// Histograms of the result statistics against independent readers: the model density
// against scipy's normal density at every bin, the counts of random residuals against
// numpy's histogram over the bin edges with open end bins, and the arithmetic bin lookup
// against the scan over the bins' comparisons on edge values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zvorv.h"

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/orv_" + std::to_string(getpid()) + "_" + name;
}

// A bin by the comparisons alone: below the first inner edge, above the last, else the
// first inner bin whose open interval holds the value; -1 for none.
long scanBin(const zorvek::Vector& bins, double x) {
  const double h = (bins[1] - bins[0]) * 0.5;
  const size_t last = bins.size - 1;
  if (x < bins[0] + h) return 0;
  if (x > bins[last] - h) return static_cast<long>(last);
  for (size_t i = 1; i < last; ++i)
    if (bins[i] - h < x && x < bins[i] + h) return static_cast<long>(i);
  return -1;
}

}  // namespace

TEST(OrvHistograms, ModelDensityIsTheNormalDensity) {
  const zorvek::Vector bins = ZvOrv::getHistResidualsModelBins();
  const zorvek::Vector model = ZvOrv::getHistResidualsModel();
  ASSERT_EQ(bins.size, model.size);
  std::ostringstream args;
  args.precision(17);
  for (size_t i = 0; i < bins.size; i += 40) args << ' ' << bins[i];
  const std::string out = run(
      "/usr/bin/python3 -c \"import sys; from scipy.stats import norm; "
      "print(' '.join(repr(float(norm.pdf(float(x)))) for x in sys.argv[1:]))\"" + args.str() + " 2>/dev/null");
  const std::vector<double> pdf = numbers(out);
  if (pdf.empty()) GTEST_SKIP() << "no python3 with scipy";
  ASSERT_EQ((bins.size + 39) / 40, pdf.size());
  for (size_t k = 0; k < pdf.size(); ++k) EXPECT_NEAR(pdf[k], model[k * 40], 1e-15 + 1e-12 * pdf[k]) << bins[k * 40];
}

TEST(OrvHistograms, CountsAreNumpyHistogramsWithOpenEndBins) {
  const zorvek::Vector bins = ZvOrv::getNormalizedHistResidualBins();
  const double h = (bins[1] - bins[0]) * 0.5;
  // 1,250 x 3 residuals: mostly normal, some far outside the bins.
  std::mt19937_64 rng(70);
  std::normal_distribution<double> normal(0.0, 2.0);
  zorvek::Matrix residuals(1250, 3);
  for (size_t i = 0; i < residuals.rows; ++i)
    for (size_t j = 0; j < 3; ++j) residuals(i, j) = (i % 97 == 0) ? 30.0 * normal(rng) : normal(rng);
  const zorvek::Vector counts = ZvOrv::hist(bins, residuals);
  ASSERT_EQ(bins.size, counts.size);
  const std::string path = tempPath("residuals.txt");
  {
    std::ofstream f(path);
    f.precision(17);
    for (size_t i = 0; i < residuals.rows; ++i)
      for (size_t j = 0; j < 3; ++j) f << residuals(i, j) << '\n';
  }
  std::ostringstream edges;
  edges.precision(17);
  for (size_t i = 0; i + 1 < bins.size; ++i) edges << ' ' << bins[i] + h;
  const std::string out = run(
      "/usr/bin/python3 -c \"import sys, numpy as np; v = np.loadtxt(sys.argv[1]); "
      "e = np.concatenate(([-np.inf], np.array(sys.argv[2:], dtype=float), [np.inf])); "
      "print(' '.join(str(int(c)) for c in np.histogram(v, bins=e)[0]))\" " + path + edges.str() + " 2>/dev/null");
  std::remove(path.c_str());
  const std::vector<double> reference = numbers(out);
  if (reference.empty()) GTEST_SKIP() << "no python3 with numpy";
  ASSERT_EQ(bins.size, reference.size());
  double total = 0;
  for (size_t i = 0; i < bins.size; ++i) {
    EXPECT_EQ(reference[i], counts[i]) << "bin " << i;
    total += counts[i];
  }
  EXPECT_EQ(3750.0, total);
}

TEST(OrvHistograms, LookupKeepsTheComparisonsOnEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const zorvek::Vector& bins : {ZvOrv::getNormalizedHistResidualBins(), ZvOrv::getHistResidualsModelBins()}) {
    const double h = (bins[1] - bins[0]) * 0.5;
    std::vector<double> values = {-inf, inf, std::nan(""), 0.0, -0.0};
    // Every edge and centre, and the doubles next to them.
    for (size_t i = 0; i < bins.size; ++i)
      for (double x : {bins[i] - h, bins[i], bins[i] + h}) {
        values.push_back(x);
        values.push_back(std::nextafter(x, -inf));
        values.push_back(std::nextafter(x, inf));
      }
    for (double x : values) {
      zorvek::Vector one(1);
      one[0] = x;
      const zorvek::Vector counts = ZvOrv::hist(bins, one);
      const long expected = scanBin(bins, x);
      long got = -1, total = 0;
      for (size_t i = 0; i < counts.size; ++i)
        if (counts[i] != 0) got = static_cast<long>(i), total += static_cast<long>(counts[i]);
      EXPECT_EQ(expected, got) << "value " << x << " of " << bins.size << " bins";
      EXPECT_EQ(expected < 0 ? 0 : 1, total) << x;
    }
  }
  // Unevenly spaced bins are still binned by the comparisons.
  zorvek::Vector uneven(5);
  const double b[5] = {0.0, 1.0, 2.5, 2.7, 6.0};
  for (int i = 0; i < 5; ++i) uneven[i] = b[i];
  for (double x : {0.4, 0.6, 1.4, 1.6, 2.4, 2.6, 3.1, 3.3, 5.9}) {
    zorvek::Vector one(1);
    one[0] = x;
    const zorvek::Vector counts = ZvOrv::hist(uneven, one);
    const long expected = scanBin(uneven, x);
    for (size_t i = 0; i < counts.size; ++i) EXPECT_EQ(static_cast<long>(i) == expected ? 1.0 : 0.0, counts[i]) << x;
  }
}
