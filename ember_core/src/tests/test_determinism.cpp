// The engine gives the same bits in two processes whose heaps are laid out differently:
// the test runs itself twice as a child process, each child placing its variables and
// cost functions at addresses in another order and making a different number of
// allocations before, and compares the bytes of the solved values.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "embercore_costfunction.h"
#include "embercore_marginalise.h"
#include "embercore_problem.h"
#include "embercore_unitvariables.h"
#include "embercore_variables.h"

using namespace embercore;

namespace {

const char* const kOutEnv = "EMBERCORE_DETERMINISM_OUT";
const char* const kLayoutEnv = "EMBERCORE_DETERMINISM_LAYOUT";

// Places variables and cost functions in a fixed arena at slots in a shuffled order, taken
// backwards for an even layout: their address order differs from their creation order,
// and any two of them lie the other way round in the other child.
class Arena {
 public:
  static constexpr size_t kSlot = 1024, kSlots = 4096;
  static Arena& instance() {
    static Arena arena;
    return arena;
  }
  void shuffle(unsigned layout) {
    std::mt19937 rng(4711);
    std::shuffle(m_order.begin(), m_order.end(), rng);
    if (layout % 2 == 0) std::reverse(m_order.begin(), m_order.end());
    m_next = 0;
  }
  void* allocate(size_t size) {
    if (size > kSlot || m_next == kSlots) throw std::bad_alloc();
    return m_storage.get() + m_order[m_next++] * kSlot;
  }

 private:
  Arena() : m_storage(new unsigned char[kSlot * kSlots]), m_order(kSlots) {
    std::iota(m_order.begin(), m_order.end(), size_t(0));
  }
  std::unique_ptr<unsigned char[]> m_storage;
  std::vector<size_t> m_order;
  size_t m_next = 0;
};

template <class Base>
class InArena : public Base {
 public:
  using Base::Base;
  static void* operator new(size_t size) { return Arena::instance().allocate(size); }
  static void operator delete(void*) noexcept {}
};

// r = A d + b - y.
class FieldCostBase : public GaussianCostFunction {
 public:
  FieldCostBase(MatrixVariable* A, Vector3Variable* b, UnitSphereVariable* d, const zorvek::Vector3& y)
      : m_A(A), m_b(b), m_d(d), m_y(y) {
    addVariable(A), addVariable(b), addVariable(d);
  }
  size_t sizeOfIncrement() const override { return 9 + 3 + 2; }
  size_t sizeOfResidual() const override { return 3; }
  std::string typeName() const override { return "FieldCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    const zorvek::Matrix& A = m_A->value();
    const zorvek::Vector& d = m_d->value();
    zorvek::MatrixF<3, 2> Jd;
    m_d->fillApplyIncrementJacobian(Jd, 1.0);
    for (int k = 0; k < 3; ++k) {
      double ad = 0;
      for (int c = 0; c < 3; ++c) {
        ad += A(k, c) * d[c];
        j(k, 3 * k + c) = d[c] * m_A->incrementScale;
      }
      r[k] = ad + m_b->value()[k] - m_y[k];
      j(k, 9 + k) = m_b->incrementScale;
      for (int p = 0; p < 2; ++p) {
        double v = 0;
        for (int c = 0; c < 3; ++c) v += A(k, c) * Jd(c, p);
        j(k, 12 + p) = v;
      }
    }
  }

 private:
  MatrixVariable* m_A;
  Vector3Variable* m_b;
  UnitSphereVariable* m_d;
  zorvek::Vector3 m_y;
};

// Holds a direction near where it was seen.
class NearCostBase : public GaussianCostFunction {
 public:
  NearCostBase(UnitSphereVariable* d, const zorvek::Vector& at) : m_at(at) {
    addVariable(d);
    m_inverseStdDev(0, 0) = 20.0;
  }
  size_t sizeOfIncrement() const override { return 2; }
  size_t sizeOfResidual() const override { return 3; }
  std::string typeName() const override { return "NearCost"; }
  void getResidual(zorvek::Vector& r, zorvek::Matrix& j) override {
    r.setVecSubVec(m_variables[0]->vectorValue(), m_at);
    m_variables[0]->fillApplyIncrementJacobian(j, 1.0);
  }

 private:
  zorvek::Vector m_at;
};

using FieldCost = InArena<FieldCostBase>;
using NearCost = InArena<NearCostBase>;
using ArenaMatrix = InArena<MatrixVariable>;
using ArenaVector3 = InArena<Vector3Variable>;
using ArenaDirection = InArena<UnitSphereVariable>;

// Plain: six iterations. Constrained: with a trace constraint on the matrix. Marginalised:
// sorted numbering, one iteration (a step far from convergence, whose bits follow the
// summation order), the 140 oldest directions marginalised, one more; the prior's terms
// are written too.
enum class Mode { Plain, Constrained, Marginalised };
const int kDirections = 240, kKept = 100;

double uniform(unsigned& state) {
  state = state * 1664525u + 1013904223u;
  return (state >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
}

void appendBytes(std::string& out, const zorvek::Vector& v) {
  out.append(reinterpret_cast<const char*>(v.data), v.size * sizeof(double));
}

// One solve of 240 directions with a shared matrix and offset. Returns the bytes of
// every value left and of the cost.
std::string solveOnce(Mode mode) {
  unsigned seed = 4711;
  Problem p;
  zorvek::Matrix A0(3, 3);
  A0.setIdentity(1.0);
  auto* A = new ArenaMatrix(A0);
  auto* b = new ArenaVector3(zorvek::Vector3(0, 0, 0));
  p.addVariable(A, 1);
  p.addVariable(b, 2);
  const double at[9] = {1.1, 0.05, -0.02, 0.03, 0.95, 0.04, -0.01, 0.02, 1.05};
  const zorvek::Matrix At(3, 3, at);
  std::vector<UnitSphereVariable*> ds;
  for (int i = 0; i < kDirections; ++i) {
    zorvek::Vector3 d(uniform(seed), uniform(seed), uniform(seed) + 0.1);
    d.setNormalizeSelf();
    zorvek::Vector3 y;
    y.setMatMulVec(At, d);
    for (int k = 0; k < 3; ++k) y[k] += 0.1 * (k + 1) + 0.01 * uniform(seed);
    zorvek::Vector3 seen(d[0] + 0.03 * uniform(seed), d[1] + 0.03 * uniform(seed), d[2] + 0.03 * uniform(seed));
    seen.setNormalizeSelf();
    auto* dv = new ArenaDirection();
    dv->setValue(seen);
    p.addVariable(dv, 10);
    new FieldCost(A, b, dv, y);
    new NearCost(dv, seen);
    ds.push_back(dv);
  }
  if (mode == Mode::Constrained) new TraceConstraint(A, 3.1);
  p.setEpsilon(0.0, -1);
  std::string out;
  if (mode == Mode::Marginalised) {
    Problem::m_sortKktSystem = true;
    p.setMaxIterations(1, -1);
    p.exec(Problem::StepSolve);
    p.setMarginalizationSize(10, kKept);
    const ReductionCost* prior = p.marginalize();
    p.exec(Problem::StepSolve);
    Problem::m_sortKktSystem = false;
    if (!prior || prior->m_hessian.rows != 12 || prior->m_hessian.stride != 12) return std::string();
    ds.erase(ds.begin(), ds.end() - kKept);
    out.append(reinterpret_cast<const char*>(prior->m_hessian.data), 12 * 12 * sizeof(double));
    appendBytes(out, prior->m_linearTerm);
  } else {
    p.setMaxIterations(6, -1);
    p.exec(Problem::StepSolve);
  }
  appendBytes(out, A->vectorValue());
  appendBytes(out, b->vectorValue());
  for (const UnitSphereVariable* d : ds) appendBytes(out, d->vectorValue());
  const double cost = p.cost(false);
  out.append(reinterpret_cast<const char*>(&cost), sizeof cost);
  return out;
}

// Runs this test program as a child with the layout seed; returns what it wrote.
std::string runChild(unsigned layout) {
  const std::string out = ::testing::TempDir() + "embercore_determinism_" + std::to_string(getpid()) + "_" +
                          std::to_string(layout) + ".bin";
  std::remove(out.c_str());
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kOutEnv, out.c_str(), 1);
    setenv(kLayoutEnv, std::to_string(layout).c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=Determinism.Child", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream in(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  return bytes;
}

}  // namespace

// The child's part: lay the heap out by the seed, solve the three problems, write the bytes.
TEST(Determinism, Child) {
  const char* out = std::getenv(kOutEnv);
  const char* layout = std::getenv(kLayoutEnv);
  if (!out || !layout) GTEST_SKIP() << "run as a child of SameBitsInTwoProcesses";
  const unsigned seed = static_cast<unsigned>(std::strtoul(layout, nullptr, 10));
  Arena::instance().shuffle(seed);
  // A different number and size of live allocations before the problem is made.
  std::vector<std::unique_ptr<char[]>> dummies;
  std::mt19937 rng(seed);
  for (unsigned k = 0; k < 50 + 37 * seed; ++k) dummies.emplace_back(new char[16 + rng() % 600]);
  for (size_t k = 0; k < dummies.size(); k += 2) dummies[k].reset();
  const std::string bytes = solveOnce(Mode::Plain) + solveOnce(Mode::Constrained) + solveOnce(Mode::Marginalised);
  std::ofstream file(out, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

TEST(Determinism, SameBitsInTwoProcesses) {
  if (std::getenv(kOutEnv)) GTEST_SKIP() << "the child runs only its own part";
  const std::string first = runChild(1), second = runChild(2);
  // 2 x (9 + 3 + 240 x 3 values + the cost) doubles, then the prior's 12 x 12 + 12 and
  // 9 + 3 + 100 x 3 + 1.
  ASSERT_EQ(first.size(),
            (2 * (9 + 3 + kDirections * 3 + 1) + (12 * 12 + 12) + (9 + 3 + kKept * 3 + 1)) * sizeof(double));
  EXPECT_TRUE(first == second) << "the two processes solved to different bits";
  // The solve moved the matrix off its start (the identity).
  const double* A = reinterpret_cast<const double*>(first.data());
  EXPECT_NE(A[0], 1.0);
  EXPECT_NE(A[1], 0.0);
}
