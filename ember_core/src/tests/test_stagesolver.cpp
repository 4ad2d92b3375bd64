// Stage solving end to end: fits with known answers (a line, a sphere, a rotation from
// vector pairs against the SVD solution, a certified nonlinear regression, an ellipsoid
// with a trace constraint), standard deviations against the LAPACK inverse, the outcome
// of failing stages with their LU retry, the line search and the run cycle's progress.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "embercore_problem.h"
#include "embercore_quaternionvariable.h"
#include "embercore_solve.h"
#include "embercore_solve_support.h"
#include "embercore_test_support.h"
#include "embercore_stagesolver.h"
#include "embercore_variables.h"
#include "journaller.h"
#include "zorvek_lapacke.h"

using namespace embercore;
using namespace embercore_test;
using embercore_test::LiveCounts;
using ember_solver::ProtoSparse;

namespace {

// A residual per sample from a function of all variables' vector values, with a
// Jacobian by the variables' increments given by the caller.
class SampleCost : public GaussianCostFunction {
 public:
  typedef std::function<void(const std::vector<Variable*>&, zorvek::Vector&, zorvek::Matrix&)> Model;
  SampleCost(std::vector<Variable*> vars, size_t residuals, Model model)
      : m_residuals(residuals), m_model(std::move(model)) {
    for (Variable* v : vars) addVariable(v);
  }
  size_t sizeOfIncrement() const override {
    size_t n = 0;
    for (const Variable* v : m_variables) n += v->sizeOfIncrement();
    return n;
  }
  size_t sizeOfResidual() const override { return m_residuals; }
  std::string typeName() const override { return "SampleCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override { m_model(m_variables, r, j); }

 private:
  size_t m_residuals;
  Model m_model;
};

double scalar(const Variable* v) { return static_cast<const ScalarVariable*>(v)->value(); }

}  // namespace

TEST(StageSolver, LineFitMatchesTheNormalEquationsInTwoIterations) {
  const double xs[] = {0, 1, 2, 3, 4, 5}, ys[] = {1.1, 2.9, 5.2, 7.1, 8.8, 11.2};
  Problem p;
  auto* a = new ScalarVariable(0.0);
  auto* b = new ScalarVariable(0.0);
  p.addVariable(a, 1);
  p.addVariable(b, 2);
  for (int i = 0; i < 6; ++i) new LinearCost({a, b}, mat(1, 2, {xs[i], 1.0}), vec({ys[i]}));
  p.exec(Problem::StepSolve);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < 6; ++i) sx += xs[i], sy += ys[i], sxx += xs[i] * xs[i], sxy += xs[i] * ys[i];
  const double slope = (6 * sxy - sx * sy) / (6 * sxx - sx * sx), intercept = (sy - slope * sx) / 6;
  EXPECT_NEAR(a->value(), slope, 1e-12);
  EXPECT_NEAR(b->value(), intercept, 1e-12);
  double lambda = -1;
  EXPECT_EQ(p.getFinalTotalIterationsAndLamda(lambda), 2);
  EXPECT_LT(std::fabs(lambda), 1e-9);
  EXPECT_EQ(p.stageOutcome(0), StageConverged);
}

TEST(StageSolver, SphereFitRecoversCentreAndRadius) {
  const double cx = 0.5, cy = -1.0, cz = 2.0, radius = 3.0;
  Problem p;
  auto* c = new Vector3Variable(vec({0, 0, 0}));
  auto* r = new ScalarVariable(1.0);
  p.addVariable(c, 1, "centre");
  p.addVariable(r, 2, "radius");
  for (int i = 0; i < 40; ++i) {
    const double az = 0.7 * i, el = std::asin(-0.95 + 1.9 * i / 39.0);
    const double noise = 1e-3 * std::sin(13.0 * i);  // small, zero-mean-ish
    const double px = cx + (radius + noise) * std::cos(el) * std::cos(az);
    const double py = cy + (radius + noise) * std::cos(el) * std::sin(az);
    const double pz = cz + (radius + noise) * std::sin(el);
    new SampleCost({c, r}, 1, [=](const std::vector<Variable*>& v, zorvek::Vector& res, zorvek::Matrix& j) {
      const zorvek::Vector cv = v[0]->vectorValue();
      const double d[3] = {px - cv[0], py - cv[1], pz - cv[2]};
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      res[0] = len - scalar(v[1]);
      for (int k = 0; k < 3; ++k) j(0, k) = -d[k] / len * v[0]->incrementScale;
      j(0, 3) = -v[1]->incrementScale;
    });
  }
  p.setMaxIterations(30, -1);
  p.setEpsilon(1e-24, -1);  // on to full precision
  p.setCalculateStandardDeviation(true);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(p.stageOutcome(0), StageConverged);
  EXPECT_NEAR(c->value()[0], cx, 2e-3);
  EXPECT_NEAR(c->value()[1], cy, 2e-3);
  EXPECT_NEAR(c->value()[2], cz, 2e-3);
  EXPECT_NEAR(r->value(), radius, 2e-3);
  // At the minimum the gradient vanishes.
  ProtoSparse lhs[3], rhs[2];
  p.getKktSystem(nullptr, lhs, rhs, true, false);
  const zorvek::Vector g = denseVector(rhs[0]);
  EXPECT_LT(g.maxAbsVal(nullptr), 1e-10);
  for (size_t k = 0; k < 3; ++k) EXPECT_GT(c->standardDeviation[k], 0.0);
}

TEST(StageSolver, RotationFromVectorPairsMatchesTheSvdSolution) {
  // w_i = R v_i + noise; the least-squares rotation is the SVD (Procrustes) solution.
  const int n = 12;
  std::vector<zorvek::Vector3> vs(n), ws(n);
  zorvek::Quaternion truth(std::cos(0.6), std::sin(0.6) * 0.48, std::sin(0.6) * 0.6, std::sin(0.6) * 0.64);
  for (int i = 0; i < n; ++i) {
    vs[i] = zorvek::Vector3(std::sin(1.3 * i), std::cos(0.7 * i), std::sin(0.4 * i + 1.0));
    ws[i].setRotateVecByQuat(vs[i], truth);
    for (int k = 0; k < 3; ++k) ws[i][k] += 0.01 * std::sin(5.0 * i + k);
  }
  Problem p;
  auto* q = new QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0));
  p.addVariable(q, 1);
  for (int i = 0; i < n; ++i) {
    const zorvek::Vector3 v = vs[i], w = ws[i];
    new SampleCost({q}, 3, [=](const std::vector<Variable*>& vars, zorvek::Vector& res, zorvek::Matrix& j) {
      const auto* qv = static_cast<const QuaternionVariable*>(vars[0]);
      zorvek::Vector3 u;
      u.setRotateVecByQuat(v, qv->value());
      for (int k = 0; k < 3; ++k) res[k] = u[k] - w[k];
      qv->fillRotateJacobian(j, v);
    });
  }
  p.setMaxIterations(20, -1);
  p.setEpsilon(1e-24, -1);
  p.exec(Problem::StepSolve);
  ASSERT_EQ(p.stageOutcome(0), StageConverged);

  // Reference: B = sum w v^T = U S V^T, R = U diag(1, 1, det(U V^T)) V^T.
  zorvek::Matrix B(3, 3);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) B(a, b) += ws[i][a] * vs[i][b];
  zorvek::Vector s(3);
  zorvek::Matrix U(3, 3), VT(3, 3);
  zorvek::lapacke::SVDecomposition(&B, &s, &U, &VT);
  zorvek::Matrix UV(3, 3);
  UV.setMatMulMat(U, VT);
  zorvek::Matrix D(3, 3);
  D.setIdentity(1.0);
  D(2, 2) = UV.det() < 0 ? -1.0 : 1.0;
  zorvek::Matrix UD(3, 3), R(3, 3);
  UD.setMatMulMat(U, D);
  R.setMatMulMat(UD, VT);
  for (int i = 0; i < n; ++i) {
    zorvek::Vector3 mine, ref;
    mine.setRotateVecByQuat(vs[i], q->value());
    ref.setMatMulVec(R, vs[i]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mine[k], ref[k], 1e-10);
  }
}

TEST(StageSolver, StandardDeviationsAreTheInverseDiagonal) {
  // Unconstrained: sqrt(diag(H^-1)); with a trace constraint: the top-left block of the
  // inverse of the bordered system. Both against LAPACK's inverse of the dense system.
  for (int constrained = 0; constrained < 2; ++constrained) {
    Problem p;
    auto* M = new MatrixVariable(mat(2, 2, {1, 0, 0, 1}));
    auto* v = new Vector2Variable(vec({0, 0}));
    p.addVariable(M, 1);
    p.addVariable(v, 2);
    zorvek::Matrix A(8, 6);
    for (size_t i = 0; i < 8; ++i)
      for (size_t j = 0; j < 6; ++j) A(i, j) = std::sin(0.5 + 1.7 * i + 0.9 * j) + (i == j ? 2.0 : 0.0);
    zorvek::Vector t(8);
    for (size_t i = 0; i < 8; ++i) t[i] = std::cos(1.0 * i);
    new LinearCost({M, v}, A, t, 0.1);
    if (constrained) new TraceConstraint(M, 2.5);
    p.setCalculateStandardDeviation(true);
    p.exec(Problem::StepSolve);
    ASSERT_EQ(p.stageOutcome(0), StageConverged) << constrained;

    ProtoSparse lhs[3], rhs[2];
    p.getKktSystem(nullptr, lhs, rhs, true, false);
    const zorvek::Matrix inv = lapackInverse(dense(lhs[0]));
    ASSERT_EQ(inv.rows, constrained ? 7u : 6u);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(M->standardDeviation[k], std::sqrt(inv(k, k)), 1e-10) << constrained << " " << k;
    for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(v->standardDeviation[k], std::sqrt(inv(4 + k, 4 + k)), 1e-10);
    if (constrained) {
      EXPECT_NEAR(M->value().trace(), 2.5, 1e-12);
    }
  }
}

TEST(StageSolver, CertifiedNonlinearRegressions) {
  // NIST StRD problems with their certified values, from both certified start points.
  typedef std::function<double(const double* b, double x, double* d)> Model;  // value, d/db
  struct Case {
    const char* name;
    std::vector<double> x, y;
    Model model;
    double starts[2][2];
    double certified[2];
  };
  const std::vector<double> misraX = {77.6, 114.9, 141.1, 190.8, 239.9, 289.0, 332.8,
                                      378.4, 434.8, 477.3, 536.8, 593.1, 689.1, 760.0};
  const std::vector<double> misraY = {10.07, 14.73, 17.94, 23.93, 29.61, 35.18, 40.02,
                                      44.82, 50.76, 55.05, 61.01, 66.40, 75.47, 81.78};
  const Case cases[] = {
      {"Misra1a", misraX, misraY,
       [](const double* b, double x, double* d) {
         const double e = std::exp(-b[1] * x);
         d[0] = 1 - e, d[1] = b[0] * x * e;
         return b[0] * (1 - e);
       },
       {{500, 1e-4}, {250, 5e-4}}, {2.3894212918E+02, 5.5015643181E-04}},
      {"Misra1b", misraX, misraY,
       [](const double* b, double x, double* d) {
         const double t = 1 + b[1] * x / 2;
         d[0] = 1 - 1 / (t * t), d[1] = b[0] * x / (t * t * t);
         return b[0] * d[0];
       },
       {{500, 1e-4}, {300, 2e-4}}, {3.3799746163E+02, 3.9039091287E-04}},
      {"DanWood", {1.309, 1.471, 1.490, 1.565, 1.611, 1.680}, {2.138, 3.421, 3.597, 4.340, 4.882, 5.660},
       [](const double* b, double x, double* d) {
         const double p = std::pow(x, b[1]);
         d[0] = p, d[1] = b[0] * p * std::log(x);
         return b[0] * p;
       },
       {{1, 5}, {0.7, 4}}, {7.6886226176E-01, 3.8604055871E+00}},
  };
  for (const Case& c : cases) {
    for (const auto& start : c.starts) {
      Problem p;
      auto* b1 = new ScalarVariable(start[0]);
      auto* b2 = new ScalarVariable(start[1]);
      p.addVariable(b1, 1);
      p.addVariable(b2, 2);
      for (size_t i = 0; i < c.x.size(); ++i) {
        const double xi = c.x[i], yi = c.y[i];
        const Model model = c.model;
        new SampleCost({b1, b2}, 1, [=](const std::vector<Variable*>& v, zorvek::Vector& r, zorvek::Matrix& j) {
          const double b[2] = {scalar(v[0]), scalar(v[1])};
          double d[2];
          r[0] = model(b, xi, d) - yi;
          j(0, 0) = d[0] * v[0]->incrementScale;
          j(0, 1) = d[1] * v[1]->incrementScale;
        });
      }
      p.setAutoBalanceMode(Problem::AutoBalanceOnce);  // the parameters differ by orders
      p.setMaxIterations(50, -1);
      p.setEpsilon(1e-20, -1);
      p.exec(Problem::StepSolve);
      EXPECT_NEAR(b1->value() / c.certified[0], 1.0, 1e-7) << c.name << " from " << start[0];
      EXPECT_NEAR(b2->value() / c.certified[1], 1.0, 1e-7) << c.name << " from " << start[0];
    }
  }
}

namespace {

// A certified problem of the NIST StRD nonlinear regression files: both starts, the
// certified values and the data.
struct StrdProblem {
  std::vector<double> start[2], certified, x, y;
  double certifiedRss = 0;
};

StrdProblem readStrd(const std::string& name) {
  StrdProblem p;
  std::ifstream in(std::string(ZV_TEST_SOURCE_DIR) + "/tests/data/nist/" + name + ".dat");
  std::string line;
  int dataHeaders = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "Data:") {
      ++dataHeaders;
      continue;
    }
    if (line.find("Residual Sum of Squares:") != std::string::npos)
      p.certifiedRss = std::stod(line.substr(line.find(':') + 1));
    if (dataHeaders == 2) {
      double y, x;
      std::istringstream numbers(line);
      if (numbers >> y >> x) p.y.push_back(y), p.x.push_back(x);
    } else if (first.size() > 1 && first[0] == 'b' && std::isdigit(static_cast<unsigned char>(first[1]))) {
      std::string eq;
      double s1, s2, c;
      if (words >> eq >> s1 >> s2 >> c && eq == "=") {
        p.start[0].push_back(s1);
        p.start[1].push_back(s2);
        p.certified.push_back(c);
      }
    }
  }
  return p;
}

// Model value at x and its derivatives by the parameters.
typedef std::function<double(const std::vector<double>& b, double x, double* d)> StrdModel;

// Significant digits of v that agree with the certified c (the log relative error).
double agreeingDigits(double v, double c) {
  return v == c ? 16.0 : -std::log10(std::fabs(v - c) / std::fabs(c));
}

}  // namespace

TEST(StageSolver, HarderCertifiedNonlinearRegressions) {
  // NIST StRD problems of average and higher difficulty, from both certified starts.
  // Each start either reaches the certified values to 6 significant digits with the
  // stage converged, or it is one where plain Gauss-Newton (with step halving) does not
  // reach the certified minimum, and the test names the outcome it ends with:
  //  - StageFailed: the steps run away (far starts of MGH09, Eckerle4, Rat43, BoxBOD:
  //    the Jacobian is nearly singular there, exp overflows or the peak lies far
  //    outside the data), and exec passes the solve's error on;
  //  - kOtherMinimum: the stage converges to another stationary point with a larger
  //    residual sum of squares (MGH09 from start 2, where the denominator changes sign
  //    between two samples);
  //  - kWanders: the steps wander along a flat valley far from the certified minimum
  //    (Thurber from start 1); whether the stage ends converged at a stationary point
  //    there or out of iterations depends on the summation order of the costs, which
  //    follows their addresses.
  const int kReaches = -1, kOtherMinimum = -2, kWanders = -3;
  struct Case {
    const char* name;
    StrdModel model;
    int outcome[2];  // from start 1, from start 2
  };
  const Case cases[] = {
      {"Thurber",
       [](const std::vector<double>& b, double x, double* d) {
         const double x2 = x * x, x3 = x2 * x;
         const double num = b[0] + b[1] * x + b[2] * x2 + b[3] * x3;
         const double den = 1 + b[4] * x + b[5] * x2 + b[6] * x3;
         const double f = num / den;
         d[0] = 1 / den, d[1] = x / den, d[2] = x2 / den, d[3] = x3 / den;
         d[4] = -f * x / den, d[5] = -f * x2 / den, d[6] = -f * x3 / den;
         return f;
       },
       {kWanders, kReaches}},
      {"MGH09",
       [](const std::vector<double>& b, double x, double* d) {
         const double num = x * x + x * b[1], den = x * x + x * b[2] + b[3];
         const double f = b[0] * num / den;
         d[0] = num / den, d[1] = b[0] * x / den, d[2] = -f * x / den, d[3] = -f / den;
         return f;
       },
       {StageFailed, kOtherMinimum}},
      {"Chwirut2",
       [](const std::vector<double>& b, double x, double* d) {
         const double e = std::exp(-b[0] * x), den = b[1] + b[2] * x;
         const double f = e / den;
         d[0] = -x * f, d[1] = -f / den, d[2] = -f * x / den;
         return f;
       },
       {kReaches, kReaches}},
      {"Eckerle4",
       [](const std::vector<double>& b, double x, double* d) {
         const double u = (x - b[2]) / b[1], e = std::exp(-0.5 * u * u);
         const double f = b[0] / b[1] * e;
         d[0] = e / b[1], d[1] = f * (u * u - 1) / b[1], d[2] = f * u / b[1];
         return f;
       },
       {StageFailed, kReaches}},
      {"Rat43",
       [](const std::vector<double>& b, double x, double* d) {
         const double e = std::exp(b[1] - b[2] * x), t = 1 + e;
         const double f = b[0] * std::pow(t, -1 / b[3]);
         d[0] = f / b[0];
         d[1] = -f / b[3] * e / t;
         d[2] = f / b[3] * x * e / t;
         d[3] = f * std::log(t) / (b[3] * b[3]);
         return f;
       },
       {StageFailed, kReaches}},
      {"BoxBOD",
       [](const std::vector<double>& b, double x, double* d) {
         const double e = std::exp(-b[1] * x);
         d[0] = 1 - e, d[1] = b[0] * x * e;
         return b[0] * (1 - e);
       },
       {StageFailed, kReaches}},
  };
  for (const Case& c : cases) {
    const StrdProblem data = readStrd(c.name);
    const size_t n = data.certified.size();
    ASSERT_GE(n, 2u) << c.name;
    ASSERT_GE(data.x.size(), 6u) << c.name;
    for (int s = 0; s < 2; ++s) {
      SCOPED_TRACE(std::string(c.name) + " from start " + std::to_string(s + 1));
      Problem p;
      std::vector<Variable*> vars;
      for (size_t k = 0; k < n; ++k) {
        vars.push_back(new ScalarVariable(data.start[s][k]));
        p.addVariable(vars.back(), static_cast<int>(k + 1));
      }
      for (size_t i = 0; i < data.x.size(); ++i) {
        const double xi = data.x[i], yi = data.y[i];
        const StrdModel model = c.model;
        new SampleCost(vars, 1, [=](const std::vector<Variable*>& v, zorvek::Vector& r, zorvek::Matrix& j) {
          std::vector<double> b(n), d(n);
          for (size_t k = 0; k < n; ++k) b[k] = scalar(v[k]);
          r[0] = model(b, xi, d.data()) - yi;
          for (size_t k = 0; k < n; ++k) j(0, k) = d[k] * v[k]->incrementScale;
        });
      }
      p.setAutoBalanceMode(Problem::AutoBalanceOnce);  // the parameters differ by orders
      p.setMaxIterations(200, -1);
      p.setEpsilon(1e-20, -1);
      std::string thrown;
      try {
        p.exec(Problem::StepSolve);
      } catch (const std::exception& e) {
        thrown = e.what();
      }
      std::vector<double> b(n), d(n);
      double worst = 16.0, rss = 0.0;
      for (size_t k = 0; k < n; ++k) {
        b[k] = scalar(vars[k]);
        worst = std::min(worst, agreeingDigits(b[k], data.certified[k]));
      }
      for (size_t i = 0; i < data.x.size(); ++i) rss += std::pow(c.model(b, data.x[i], d.data()) - data.y[i], 2);
      const int outcome = p.stageOutcome(0);
      std::printf("%-9s start %d: outcome %d, %.1f significant digits, residual sum of squares %.6g\n", c.name,
                  s + 1, outcome, worst, rss);
      if (c.outcome[s] == kReaches) {
        EXPECT_EQ(outcome, StageConverged);
        EXPECT_EQ(thrown, "");
        EXPECT_GE(worst, 6.0);
        EXPECT_NEAR(rss / data.certifiedRss, 1.0, 1e-9);
      } else if (c.outcome[s] == kOtherMinimum || c.outcome[s] == kWanders) {
        if (c.outcome[s] == kOtherMinimum)
          EXPECT_EQ(outcome, StageConverged);
        else
          EXPECT_TRUE(outcome == StageConverged || outcome == StageIterationLimit) << outcome;
        EXPECT_EQ(thrown, "");
        EXPECT_LT(worst, 6.0);
        EXPECT_GT(rss, data.certifiedRss * 1.1);
      } else {
        EXPECT_EQ(outcome, c.outcome[s]);
        EXPECT_LT(worst, 6.0);
        EXPECT_FALSE(rss < data.certifiedRss * 1.1) << rss;  // no success in disguise (NaN counts as away)
      }
    }
  }
}

TEST(StageSolver, EllipsoidWithUnitTraceIsRecoveredExactly) {
  // x^T A x + b^T x + c = 0 on noise-free points; trace(A) = 1 fixes the scale.
  const double At[3][3] = {{0.5, 0.1, 0.0}, {0.1, 0.3, -0.05}, {0.0, -0.05, 0.2}};
  const double centre[3] = {0.3, -0.2, 0.5};
  // b = -2 A centre, c = centre^T A centre - 1: the surface (x - centre)^T A (x - centre) = 1.
  double bt[3] = {0, 0, 0}, ct = -1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) bt[i] -= 2.0 * At[i][j] * centre[j], ct += centre[i] * At[i][j] * centre[j];
  // Points: centre + L u with L^T A L = I from A's eigen decomposition.
  zorvek::Matrix Am(3, 3, &At[0][0]);
  zorvek::Vector w(3);
  zorvek::Matrix Z(3, 3);
  zorvek::lapacke::symmetricEigen(&Am, &w, &Z);

  Problem p;
  auto* A = new SymmetricMatrixVariable(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
  auto* b = new Vector3Variable(vec({0, 0, 0}));
  auto* c = new ScalarVariable(0.0);
  p.addVariable(A, 1, "A");
  p.addVariable(b, 2, "b");
  p.addVariable(c, 3, "c");
  for (int i = 0; i < 30; ++i) {
    const double az = 0.9 * i, el = std::asin(-0.9 + 1.8 * i / 29.0);
    const double u[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
    double pt[3];
    for (int r = 0; r < 3; ++r) {
      pt[r] = centre[r];
      for (int k = 0; k < 3; ++k) pt[r] += Z(r, k) * u[k] / std::sqrt(w[k]);
    }
    new SampleCost({A, b, c}, 1, [=](const std::vector<Variable*>& v, zorvek::Vector& r, zorvek::Matrix& j) {
      const auto* Av = static_cast<const SymmetricMatrixVariable*>(v[0]);
      const zorvek::Vector bv = v[1]->vectorValue();
      double val = scalar(v[2]);
      zorvek::Vector pp(9);
      for (int a = 0; a < 3; ++a) {
        val += bv[a] * pt[a];
        for (int k = 0; k < 3; ++k) val += Av->value()(a, k) * pt[a] * pt[k], pp[a * 3 + k] = pt[a] * pt[k];
      }
      r[0] = val;
      zorvek::Matrix JA(9, 6);
      Av->fillApplyIncrementJacobian(JA, 1.0);
      zorvek::Vector ja(6);
      ja.setVecMulMat(pp, JA);
      for (int k = 0; k < 6; ++k) j(0, k) = ja[k];
      for (int k = 0; k < 3; ++k) j(0, 6 + k) = pt[k] * v[1]->incrementScale;
      j(0, 9) = v[2]->incrementScale;
    });
  }
  new TraceConstraint(A, 1.0);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(p.stageOutcome(0), StageConverged);
  const double scale = 1.0 / (At[0][0] + At[1][1] + At[2][2]);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(A->value()(i, k), scale * At[i][k], 1e-9);
    EXPECT_NEAR(b->value()[i], scale * bt[i], 1e-9);
  }
  EXPECT_NEAR(c->value(), scale * ct, 1e-9);
}

namespace {

// A quadratic 0.5 x^T H x - h^T x with a chosen H, failing on chosen evaluations.
class QuadraticCost : public CostFunction {
 public:
  QuadraticCost(Variable* v, zorvek::Matrix H, zorvek::Vector h) : m_H(std::move(H)), m_h(std::move(h)) {
    addVariable(v);
  }
  size_t sizeOfIncrement() const override { return m_H.cols; }
  std::string typeName() const override { return "QuadraticCost"; }
  void eval() override {
    ++evaluations;
    for (int k : failOn)
      if (k == evaluations) throw std::runtime_error("evaluation " + std::to_string(k) + " failed");
    const zorvek::Vector x = m_variables[0]->vectorValue();
    zorvek::Vector Hx(x.size);
    Hx.setMatMulVec(m_H, x);
    m_gradient = zorvek::Vector(x.size);
    m_gradient.setVecSubVec(Hx, m_h);
    if (fixedStep) m_gradient = m_h;  // never converges: the same step every time
    m_hessian = m_H;
    m_cost = 0.5 * ZvVector_dotProduct(&x, &Hx) - ZvVector_dotProduct(&m_h, &x) + costBump * evaluations;
  }
  zorvek::Matrix m_H;
  zorvek::Vector m_h;
  int evaluations = 0;
  std::vector<int> failOn;
  bool fixedStep = false;
  double costBump = 0.0;
};

}  // namespace

TEST(StageSolver, OutcomeTable) {
  // No iterations: finalised with iteration 1 and lambda 0.
  {
    Problem p;
    auto* x = new Vector2Variable(vec({1, 1}));
    p.addVariable(x);
    new QuadraticCost(x, mat(2, 2, {2, 0, 0, 1}), vec({1, 1}));
    p.setMaxIterations(0, -1);
    p.exec(Problem::StepSolve);
    double lambda = -1;
    EXPECT_EQ(p.getFinalTotalIterationsAndLamda(lambda), 1);
    EXPECT_EQ(lambda, 0.0);
    EXPECT_EQ(p.stageOutcome(0), StageIterationLimit);
  }
  // The threshold is strict: lambda 2 with epsilon 2 runs out of iterations, with a
  // larger epsilon the first iteration converges.
  for (double eps : {2.0, 2.0000001}) {
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    auto* c = new QuadraticCost(x, mat(2, 2, {1, 0, 0, 1}), vec({1, 1}));
    c->fixedStep = true;
    p.setMaxIterations(4, -1);
    p.setEpsilon(eps, -1);
    p.exec(Problem::StepSolve);
    double lambda = 0;
    EXPECT_EQ(p.getFinalTotalIterationsAndLamda(lambda), eps == 2.0 ? 5 : 1);
    EXPECT_EQ(lambda, 2.0);
    EXPECT_EQ(p.stageOutcome(0), eps == 2.0 ? StageIterationLimit : StageConverged);
  }
  // An indefinite Hessian fails Cholesky; the retry with LU finds the stationary point.
  {
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    new QuadraticCost(x, mat(2, 2, {2, 0, 0, -1}), vec({2, 3}));
    p.exec(Problem::StepSolve);
    EXPECT_EQ(p.stageOutcome(0), StageConverged);
    EXPECT_NEAR(x->value()[0], 1.0, 1e-12);
    EXPECT_NEAR(x->value()[1], -3.0, 1e-12);
  }
  // A cost that throws on its first evaluation: the retry runs and converges.
  {
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    auto* c = new QuadraticCost(x, mat(2, 2, {2, 0, 0, 1}), vec({2, 3}));
    c->failOn = {1};
    p.exec(Problem::StepSolve);
    EXPECT_EQ(p.stageOutcome(0), StageConverged);
    EXPECT_NEAR(x->value()[1], 3.0, 1e-12);
  }
  // Failing again at iteration 3 of the retry passes the original error on; failing at
  // iteration 5 keeps the values but the stage is reported as failed, not as success.
  struct Case {
    std::vector<int> failOn;
    bool throws;
  };
  const Case cases[] = {{{3, 6}, true}, {{5, 10}, false}};
  for (const Case& k : cases) {
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    auto* c = new QuadraticCost(x, mat(2, 2, {1, 0, 0, 1}), vec({1, 1}));
    c->fixedStep = true;
    c->failOn = k.failOn;
    p.setMaxIterations(8, -1);
    if (k.throws) {
      EXPECT_EQ(thrownText([&] { p.exec(Problem::StepSolve); }), "std: evaluation 6 failed");
    } else {
      EXPECT_EQ(thrownText([&] { p.exec(Problem::StepSolve); }), "(nothing thrown)");
    }
    EXPECT_EQ(p.stageOutcome(0), StageFailed) << k.failOn[0];
    double lambda = 0;
    EXPECT_EQ(p.getFinalTotalIterationsAndLamda(lambda), k.failOn[0]);
  }
}

TEST(StageSolver, LineSearchHalvesTheStepAndFallsBackToTheFullStep) {
  Problem p;
  auto* x = new ScalarVariable(0.0);
  p.addVariable(x);
  auto* c = new QuadraticCost(x, mat(1, 1, {1}), vec({1}));
  c->costBump = 10.0;  // every trial costs more than the last evaluation
  SsNewtonWithLineSearch search(&p, new ember_solver::Solver(3), 3);
  p.setSolver(&search, 0);
  p.setMaxIterations(1, -1);
  p.exec(Problem::StepSolve);
  ASSERT_EQ(search.m_lastTrials.size(), 3u);
  EXPECT_EQ(search.m_lastTrials[0], 1.0);
  EXPECT_EQ(search.m_lastTrials[1], 0.5);
  EXPECT_EQ(search.m_lastTrials[2], 0.25);
  EXPECT_EQ(search.m_lastStepFactor, 1.0);
  EXPECT_NEAR(x->value(), 1.0, 1e-12);  // the full Newton step

  // A decreasing cost takes the first trial.
  c->costBump = 0.0;
  x->setValue(0.0);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(search.m_lastTrials.size(), 1u);
  EXPECT_NEAR(x->value(), 1.0, 1e-12);
  p.setSolver(nullptr, 0);
}

namespace {

// Adds a variable and its cost at the start of the stage (once).
class GrowingUpdater : public Updater {
 public:
  bool update() override {
    if (done) return false;
    done = true;
    added = new ScalarVariable(0.0);
    m_problem->addVariable(added, 9);
    new LinearCost({added}, mat(1, 1, {2}), vec({3}));
    return true;
  }
  std::string typeName() const override { return "GrowingUpdater"; }
  bool done = false;
  ScalarVariable* added = nullptr;
};

}  // namespace

TEST(StageSolver, SizesFollowWhatTheUpdatersAdd) {
  Problem p;
  auto* x = new Vector2Variable(vec({0, 0}));
  p.addVariable(x);
  new LinearCost({x}, mat(2, 2, {1, 0, 0, 1}), vec({4, 5}));
  auto* u = new GrowingUpdater;
  p.addUpdater(u, 0);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(p.stageOutcome(0), StageConverged);
  ASSERT_NE(u->added, nullptr);
  EXPECT_NEAR(u->added->value(), 1.5, 1e-12);
  EXPECT_NEAR(x->value()[1], 5.0, 1e-12);
}

namespace {
class RecordingProgress : public ProgressCallback {
 public:
  void operator()(unsigned int current, unsigned int total) override {
    last = current;
    this->total = total;
    ++calls;
  }
  unsigned last = 0, total = 0, calls = 0;
};
}  // namespace

TEST(StageSolver, RunCycleProgressAndPropagation) {
  Problem p;
  auto* x = new ScalarVariable(0.0);
  p.addVariable(x, 4);
  new LinearCost({x}, mat(1, 1, {1}), vec({2}));
  p.setSolveStages(2);
  p.setMaxIterations(20, 0);
  p.setMaxIterations(10, 1);
  RecordingProgress progress;
  p.setProgressCallback(&progress);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(progress.total, 30u);
  EXPECT_EQ(progress.last, 30u);

  p.addPropagator(new VariablePropagator({4, 99}));
  p.exec(std::set<Problem::Step>{});
  EXPECT_EQ(progress.total, 32u);
  EXPECT_EQ(p.getVariableHistorySize(4), 2u);  // the propagator added a clone
  EXPECT_EQ(p.getVariableHistorySize(99), 0u);
  p.exec(Problem::StepPropagate);
  EXPECT_EQ(p.getVariableHistorySize(4), 3u);
  p.setProgressCallback(nullptr);
}

TEST(StageSolver, AbortStopsBeforeTheNextStage) {
  Problem p;
  auto* x = new ScalarVariable(0.0);
  p.addVariable(x);
  new LinearCost({x}, mat(1, 1, {1}), vec({2}));
  p.requestAbort(true);
  p.exec(Problem::StepSolve);
  EXPECT_EQ(x->value(), 0.0);
  EXPECT_EQ(p.stageOutcome(0), StageNotRun);
  p.requestAbort(false);
  p.exec(Problem::StepSolve);
  EXPECT_NEAR(x->value(), 2.0, 1e-12);
}

TEST(StageSolver, DenseAndSquareRootFormsAgreeWithTheSparseSolve) {
  double results[3][2];
  for (int form = 0; form < 3; ++form) {
    Problem p;
    if (form == 1) p.makeDense(true);
    if (form == 2) p.setSquareRootKkt(true);
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    new LinearCost({x}, mat(3, 2, {1, 2, 3, 4, 5, 7}), vec({1, 0, 2}));
    p.setCalculateStandardDeviation(true);
    p.exec(Problem::StepSolve);
    EXPECT_EQ(p.stageOutcome(0), StageConverged) << form;
    results[form][0] = x->value()[0];
    results[form][1] = x->standardDeviation[1];
  }
  for (int form = 1; form < 3; ++form) {
    EXPECT_NEAR(results[form][0], results[0][0], 1e-10) << form;
    EXPECT_NEAR(results[form][1], results[0][1], 1e-10) << form;
  }
}

namespace {
class CapturingSink : public AbstractAdditionalLogger {
 public:
  bool wantsLevel(JournalLogLevel) override { return true; }
  void logLine(JournalLogLevel level, const char*, int32_t, const char* function, const std::string& message) override {
    lines.push_back(std::string(function) + "|" + std::to_string(level) + "|" + message);
  }
  bool has(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};
}  // namespace

TEST(StageSolver, JournalLinesOfIterationsAndFailures) {
  CapturingSink sink;
  Journaller::m_additionalLogger = &sink;
  Problem::m_logSolveInfo = true;
  {
    Problem p;
    auto* x = new ScalarVariable(0.0);
    p.addVariable(x);
    new LinearCost({x}, mat(1, 1, {1}), vec({2}));
    p.exec(Problem::StepSolve);
  }
  Problem::m_logSolveInfo = false;
  EXPECT_TRUE(sink.has("logSolveInfo|5|[")) << (sink.lines.empty() ? "" : sink.lines[0]);
  EXPECT_TRUE(sink.has("] Iteration 1, time 0.000 ms, solve 0.000 ms, cost = 0, lambda = 4, residual = 2, "
                       "largest dx = 2, KKT size = 1, nz = 1, d_lambda = 4.000 Total 0.000000"));
  EXPECT_TRUE(sink.has("exec|5|["));
  sink.lines.clear();
  {
    // A failed stage that is not passed on says so in the journal.
    Problem p;
    auto* x = new Vector2Variable(vec({0, 0}));
    p.addVariable(x);
    auto* c = new QuadraticCost(x, mat(2, 2, {1, 0, 0, 1}), vec({1, 1}));
    c->fixedStep = true;
    c->failOn = {5, 10};
    p.setMaxIterations(8, -1);
    p.exec(Problem::StepSolve);
  }
  Journaller::m_additionalLogger = nullptr;
  EXPECT_TRUE(sink.has("solveStage|3|Failed to solve: evaluation 5 failed, it=5 lambda=2"));
  EXPECT_TRUE(sink.has("solveStage|3|Failed to solve: evaluation 10 failed, it=5 lambda=2"));
  EXPECT_TRUE(sink.has("solveStage|3|Stage 0 failed after 5 iterations"));
}

namespace {
std::string readFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}
}  // namespace

TEST(StageSolver, VariableAndResidualLogs) {
  const std::string dir = ::testing::TempDir();
  Problem p;
  auto* a = new ScalarVariable(1.0);
  auto* b = new ScalarVariable(2.0);
  auto* c = new ScalarVariable(3.0);
  auto* d = new ScalarVariable(4.0);
  p.addVariable(a, 7, "pos");
  p.addVariable(b, 7);
  p.addVariable(c, 7);
  p.addVariable(d, 8);
  auto* cost = new LinearCost({a, d}, mat(1, 2, {1, 1}), vec({1}));
  p.sizeOfIncrements();
  p.logVariables(dir + "vars.txt");
  EXPECT_EQ(readFile(dir + "vars.txt"),
            "0\tpos[2]\t1\t1: 1 \n-1\tpos[1]\t1\t1: 2 \n-1\tpos[0]\t1\t1: 3 \n1\t<unnamed>[0]\t1\t1: 4 \n");
  p.logResiduals("tag", 0.0, dir + "res.txt");
  EXPECT_EQ(readFile(dir + "res.txt"),
            "CFName\tvalue\tdelta\tvars\tmeasure\tsd\n"
            "LinearCost\t8\t0\t pos[2](1: 1 ) [0](1: 4 )\t\t sd: 1: 1 \nTotal\t8\t\t\t\t\n");
  // Larger than before: printed with its delta although below the threshold.
  d->setValue(5.0);
  p.logResiduals("tag", 100.0, dir + "res.txt");
  EXPECT_EQ(readFile(dir + "res.txt"),
            "CFName\tvalue\tdelta\tvars\tmeasure\tsd\n"
            "LinearCost\t12.5\t4.5\t pos[2](1: 1 ) [0](1: 5 )\t\t sd: 1: 1 \nTotal\t12.5\t\t\t\t\n");
  (void)cost;
  // A file that cannot be opened writes nothing and reports nothing.
  p.logVariables(dir + "no/such/dir/vars.txt");
}

namespace {
// Extends id 4 by a clone tied to the previous newest variable.
class ChainPropagator : public Propagator {
 public:
  void exec() override {
    Variable* last = m_problem->getVariableHistoryById(4, 1).front();
    Variable* next = m_problem->cloneVariable(last);
    new LinearCost({last, next}, mat(1, 2, {-1, 1}), vec({1}));
  }
  std::string typeName() const override { return "ChainPropagator"; }
};
}  // namespace

TEST(StageSolver, StepsRunInTheirFixedOrder) {
  Problem p;
  auto* x = new ScalarVariable(0.0);
  p.addVariable(x, 4);
  new LinearCost({x}, mat(1, 1, {1}), vec({2}));
  p.addPropagator(new ChainPropagator);
  p.setMarginalizationSize(4, 1);
  // Propagation first: the clone joins, then the marginalisation removes the old x.
  LiveCounts live;
  p.exec(std::set<Problem::Step>{Problem::StepMarginalize, Problem::StepPropagate});
  EXPECT_EQ(p.getVariableHistorySize(4), 1u);
  EXPECT_EQ(live.variablesNow(), 0);  // one added, one marginalised
  p.exec(static_cast<Problem::Step>(2));  // selects nothing
  EXPECT_EQ(p.getVariableHistorySize(4), 1u);
}
