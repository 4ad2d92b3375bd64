// Sparse structures next to Eigen's SparseMatrix on a 10^4 x 10^4 matrix with 10^5
// non-zeros: building by append (in index order) and by random insertion, the
// sparse x sparse and dense x sparse products; and the skip list next to std::map
// for random inserts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "skiplist.h"
#include "sparsematrix.h"
#include "zorvek_matrix.h"
#include "zorvek_matrix_sparseaware.h"

#ifdef ZV_HAVE_EIGEN
#include <Eigen/Dense>
#include <Eigen/SparseCore>
#endif

namespace {

// Times building, multiplying and filling sparse structures on seeded data, so the libraries
// compared work on the same elements. Inputs live in function-local statics made on first use:
// randomElements() feeds columnOrdered(), and these two feed the build benchmarks and the product
// operands. The product benchmarks fetch their sparse operands before the timed loop, while the
// build benchmarks construct and destroy a whole structure per iteration. The Arena variants
// repeat a build with an allocator that only bumps a pointer, which separates allocation cost from
// the cost of the structure itself.
const ZvSize kN = 10000;
const size_t kNonZeros = 100000;
const ZvSize kDenseRows = 32;

struct Element {
  ZvSize r, c;
  double v;
};

// 10^5 distinct positions with values, in random order.
const std::vector<Element>& randomElements() {
  // Filled once by the lambda; later calls return the same vector, so references to it stay valid
  // for the rest of the run.
  static const std::vector<Element> elements = [] {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<ZvSize> pos(0, kN - 1);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    // Rejects repeated positions, so the loop runs until exactly kNonZeros distinct ones exist.
    // With 10^8 possible positions only about 50 draws are expected to be thrown away. A column
    // ends up with 10 elements on average.
    std::set<std::pair<ZvSize, ZvSize>> seen;
    std::vector<Element> out;
    while (out.size() < kNonZeros) {
      ZvSize r = pos(rng), c = pos(rng);
      if (seen.insert({r, c}).second) out.push_back({r, c, val(rng)});
    }
    return out;
  }();
  return elements;
}

// The same elements in column-major order.
const std::vector<Element>& columnOrdered() {
  static const std::vector<Element> elements = [] {
    std::vector<Element> e = randomElements();
    // Column first, then row: (r 5, c 0) comes before (r 2, c 1). Positions are distinct, so no
    // two elements compare equal and the order is fully determined.
    std::sort(e.begin(), e.end(), [](const Element& a, const Element& b) {
      return a.c != b.c ? a.c < b.c : a.r < b.r;
    });
    return e;
  }();
  return elements;
}

// A caller's arena: blocks bumped out of 1 MiB chunks (each after a 16-byte header
// holding its size), never freed one by one, all released with the arena.
class Arena : public zorvek::Allocator {
 public:
  // Releases the chunks and with them every block handed out, so whatever uses the arena must be
  // destroyed before it.
  ~Arena() override {
    for (void* c : m_chunks) std::free(c);
  }
  bool canFree() const override { return false; }
  void* malloc(size_t size) override {
    // Rounds the payload up to a multiple of 16 and adds the header: size 20 gives 16 + 32 = 48,
    // size 0 gives 16. Since each step is a multiple of 16, blocks keep the 16-byte alignment of
    // the chunk start.
    size_t need = 16 + ((size + 15) & ~size_t(15));
    // Whatever is left in the current chunk is abandoned when a request does not fit. The first
    // call always lands here, because m_left starts at 0 and need is at least 16.
    if (need > m_left) {
      // A request above 1 MiB gets a chunk of exactly its own size, which leaves m_left at 0
      // afterwards.
      size_t chunk = std::max<size_t>(need, 1 << 20);
      m_next = static_cast<char*>(std::malloc(chunk));
      if (!m_next) throw std::bad_alloc();
      m_chunks.push_back(m_next);
      m_left = chunk;
    }
    char* p = m_next;
    m_next += need, m_left -= need;
    *reinterpret_cast<size_t*>(p) = size;
    // The caller's pointer starts just past the header, which is why realloc() finds the size 16
    // bytes before it.
    return p + 16;
  }
  void free(void*) override {}
  // Always moves to a new block, even when shrinking. The old block is never reclaimed, so it is
  // still intact while its contents are copied; a null p behaves like malloc().
  void* realloc(void* p, size_t size) override {
    void* q = malloc(size);
    // Copies the smaller of the new size and the old size from the header, so neither block is
    // overrun: growing from 24 to 48 bytes copies 24.
    if (p) std::memcpy(q, p, std::min(size, *reinterpret_cast<size_t*>(static_cast<char*>(p) - 16)));
    return q;
  }

 private:
  std::vector<void*> m_chunks;
  // Start of the m_left unused bytes in the newest chunk; both change together.
  char* m_next = nullptr;
  size_t m_left = 0;
};

// Feeds the elements with ascending columns and ascending rows within each column, the order an
// append-only build relies on.
void buildByAppend(zorvek::SparseMatrix& m) {
  for (const Element& e : columnOrdered()) m.appendValue(e.r, e.c, e.v);
}

void BM_Zv_BuildAppend(benchmark::State& state) {
  for (auto _ : state) {
    // The flags select the kinds kept, rows then columns; here columns only, which matches the
    // order of the appended elements.
    zorvek::SparseMatrix m(kN, kN, false, true);
    buildByAppend(m);
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Zv_BuildAppend)->Unit(benchmark::kMillisecond);

void BM_Zv_BuildAppendBothKinds(benchmark::State& state) {
  for (auto _ : state) {
    zorvek::SparseMatrix m(kN, kN, true, true);
    buildByAppend(m);
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Zv_BuildAppendBothKinds)->Unit(benchmark::kMillisecond);

void BM_Zv_BuildRandomInsert(benchmark::State& state) {
  for (auto _ : state) {
    zorvek::SparseMatrix m(kN, kN, false, true);
    // The same elements as in the append benchmarks but in random order, so the difference in time
    // comes from finding the insert position.
    for (const Element& e : randomElements()) m.setValue(e.r, e.c, e.v);
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Zv_BuildRandomInsert)->Unit(benchmark::kMillisecond);

void BM_Zv_BuildAppendArena(benchmark::State& state) {
  for (auto _ : state) {
    Arena arena;
    // The arena is declared before the matrix and is therefore destroyed after it, so the matrix
    // never outlives its memory.
    zorvek::SparseMatrix m(kN, kN, false, true, &arena);
    buildByAppend(m);
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Zv_BuildAppendArena)->Unit(benchmark::kMillisecond);

void BM_Zv_BuildRandomInsertArena(benchmark::State& state) {
  for (auto _ : state) {
    Arena arena;
    zorvek::SparseMatrix m(kN, kN, false, true, &arena);
    for (const Element& e : randomElements()) m.setValue(e.r, e.c, e.v);
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_Zv_BuildRandomInsertArena)->Unit(benchmark::kMillisecond);

const zorvek::SparseMatrix& zvOperand() {
  // Keeps both rows and columns, so one operand can serve on either side of a product.
  static const zorvek::SparseMatrix m = [] {
    zorvek::SparseMatrix s(kN, kN, true, true);
    buildByAppend(s);
    return s;
  }();
  return m;
}

const zorvek::Matrix& denseOperand() {
  static const zorvek::Matrix d = [] {
    zorvek::Matrix m(kDenseRows, kN);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (ZvSize k = 0; k < kDenseRows * kN; ++k) m.data[k] = u(rng);
    return m;
  }();
  return d;
}

// One kind for the result, as Eigen's product keeps one: rows (the order in which the
// product produces its entries; argument 0) or columns (argument 1).
void BM_Zv_SparseTimesSparse(benchmark::State& state) {
  const zorvek::SparseMatrix& a = zvOperand();
  zorvek::SparseMatrix c(kN, kN, state.range(0) == 0, state.range(0) == 1);
  for (auto _ : state) {
    // Each of the 10^5 non-zeros of the left operand meets about 10 in the matching row of the
    // right one, so roughly 10^6 multiplications are expected.
    c.setMatMulMat(a, a);
    benchmark::DoNotOptimize(&c);
  }
}
BENCHMARK(BM_Zv_SparseTimesSparse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Zv_DenseTimesSparse(benchmark::State& state) {
  const zorvek::SparseMatrix& b = zvOperand();
  zorvek::SparseMatrix c(kDenseRows, kN, true, false);
  for (auto _ : state) {
    c.setMatMulMat(denseOperand(), b);
    benchmark::DoNotOptimize(&c);
  }
}
BENCHMARK(BM_Zv_DenseTimesSparse)->Unit(benchmark::kMillisecond);

// Dense 32 x 400 (10 % non-zeros) times dense 400 x 400 (5 % non-zeros): the
// sparse-aware products (one-shot, on index lists, on a plan) next to the plain product.
struct AwareOperands {
  zorvek::Matrix a{32, 400}, b{400, 400}, c{32, 400};
  AwareOperands() {
    std::mt19937 rng(9);
    // Steps of 1 to 40, 20.5 on average, set about 4.9 % of the elements; the steps of 1 to 20
    // below set about 9.5 %. Both loops draw from one generator, so swapping them would change the
    // pattern.
    for (ZvSize k = 0; k < 400 * 400; k += 1 + rng() % 40) b.data[k] = 1.0;
    for (ZvSize k = 0; k < 32 * 400; k += 1 + rng() % 20) a.data[k] = 0.5;
  }
};

void BM_Zv_AwareOneShot(benchmark::State& state) {
  AwareOperands o;
  for (auto _ : state) {
    o.c.setMatMulMatSparse(o.a, o.b);
    benchmark::DoNotOptimize(o.c.data);
  }
}
BENCHMARK(BM_Zv_AwareOneShot)->Unit(benchmark::kMicrosecond);

void BM_Zv_AwareSparseInfo(benchmark::State& state) {
  AwareOperands o;
  // Built once before the loop, so only the product is timed. The lists describe o.a and o.b as
  // they are now, hence the operands must not change afterwards.
  zorvek::SparseInfo ai(o.a, true, false), bi(o.b, false, true);
  for (auto _ : state) {
    o.c.setMatMulMat(o.a, ai, o.b, bi);
    benchmark::DoNotOptimize(o.c.data);
  }
}
BENCHMARK(BM_Zv_AwareSparseInfo)->Unit(benchmark::kMicrosecond);

void BM_Zv_AwarePlan(benchmark::State& state) {
  AwareOperands o;
  // Planning is likewise kept out of the timing; the loop applies the plan to the very operands it
  // was made from.
  zorvek::MatMulMatTemplate plan(o.a, zorvek::General, o.b, zorvek::General, 0.06);
  for (auto _ : state) {
    o.c.setMatMulMat(plan, o.a, o.b);
    benchmark::DoNotOptimize(o.c.data);
  }
}
BENCHMARK(BM_Zv_AwarePlan)->Unit(benchmark::kMicrosecond);

void BM_Zv_AwarePlainProduct(benchmark::State& state) {
  AwareOperands o;
  for (auto _ : state) {
    o.c.setMatMulMat(o.a, o.b);
    benchmark::DoNotOptimize(o.c.data);
  }
}
BENCHMARK(BM_Zv_AwarePlainProduct)->Unit(benchmark::kMicrosecond);

#ifdef ZV_HAVE_EIGEN
typedef Eigen::SparseMatrix<double> EigenSparse;  // column-major

void BM_Eigen_BuildAppend(benchmark::State& state) {
  for (auto _ : state) {
    EigenSparse m(kN, kN);
    m.reserve(kNonZeros);
    // Eigen's low-level append needs startVec() for every column in order, empty ones included:
    // going from column 2 to an element in column 5 opens 3, 4 and 5. finalize() then closes the
    // columns after the last element.
    ZvSize col = 0;
    m.startVec(0);
    for (const Element& e : columnOrdered()) {
      while (col < e.c) m.startVec(++col);
      m.insertBack(e.r, e.c) = e.v;
    }
    m.finalize();
    benchmark::DoNotOptimize(m.valuePtr());
  }
}
BENCHMARK(BM_Eigen_BuildAppend)->Unit(benchmark::kMillisecond);

void BM_Eigen_BuildFromTriplets(benchmark::State& state) {
  for (auto _ : state) {
    // The triplet list is created inside the loop, so its cost counts as part of the build.
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(kNonZeros);
    for (const Element& e : columnOrdered()) t.emplace_back(e.r, e.c, e.v);
    EigenSparse m(kN, kN);
    m.setFromTriplets(t.begin(), t.end());
    benchmark::DoNotOptimize(m.valuePtr());
  }
}
BENCHMARK(BM_Eigen_BuildFromTriplets)->Unit(benchmark::kMillisecond);

void BM_Eigen_BuildRandomInsert(benchmark::State& state) {
  for (auto _ : state) {
    EigenSparse m(kN, kN);
    // Reserves 2 * 100000 / 10000 = 20 slots per column, twice the average fill, so that few
    // inserts have to make room. makeCompressed() later squeezes out the unused slots.
    m.reserve(Eigen::VectorXi::Constant(kN, 2 * kNonZeros / kN));
    for (const Element& e : randomElements()) m.insert(e.r, e.c) = e.v;
    m.makeCompressed();
    benchmark::DoNotOptimize(m.valuePtr());
  }
}
BENCHMARK(BM_Eigen_BuildRandomInsert)->Unit(benchmark::kMillisecond);

const EigenSparse& eigenOperand() {
  static const EigenSparse m = [] {
    std::vector<Eigen::Triplet<double>> t;
    for (const Element& e : randomElements()) t.emplace_back(e.r, e.c, e.v);
    EigenSparse s(kN, kN);
    s.setFromTriplets(t.begin(), t.end());
    return s;
  }();
  return m;
}

void BM_Eigen_SparseTimesSparse(benchmark::State& state) {
  const EigenSparse& a = eigenOperand();
  EigenSparse c(kN, kN);
  for (auto _ : state) {
    c = a * a;
    benchmark::DoNotOptimize(c.valuePtr());
  }
}
BENCHMARK(BM_Eigen_SparseTimesSparse)->Unit(benchmark::kMillisecond);

void BM_Eigen_DenseTimesSparse(benchmark::State& state) {
  const EigenSparse& b = eigenOperand();
  // Views the shared dense operand in place, row by row as it is stored, so both libraries
  // multiply the same numbers without a copy.
  Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
      denseOperand().data, kDenseRows, kN);
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> c(kDenseRows, kN);
  for (auto _ : state) {
    c.noalias() = a * b;
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_Eigen_DenseTimesSparse)->Unit(benchmark::kMillisecond);
#endif

// ---- Skip list and std::map: 10^5 random inserts into a key range of 10^6 -------------

const std::vector<unsigned long>& randomKeys() {
  static const std::vector<unsigned long> keys = [] {
    std::mt19937_64 rng(3);
    std::vector<unsigned long> k(100000);
    // Keys may repeat: about 95,000 of the 100,000 are expected to be distinct, so some 5 % of the
    // insert calls hit an existing entry and only add to it.
    for (auto& x : k) x = rng() % 1000000;
    return k;
  }();
  return keys;
}

void BM_SkipList_RandomInsert(benchmark::State& state) {
  for (auto _ : state) {
    zorvek::SkipList<unsigned long, double> l(1000000, nullptr);
    for (unsigned long k : randomKeys()) l.findOrInsert(k) += 1.0;
    benchmark::DoNotOptimize(&l);
  }
}
BENCHMARK(BM_SkipList_RandomInsert)->Unit(benchmark::kMillisecond);

void BM_SkipList_RandomInsertArena(benchmark::State& state) {
  for (auto _ : state) {
    Arena arena;
    zorvek::SkipList<unsigned long, double> l(1000000, &arena);
    for (unsigned long k : randomKeys()) l.findOrInsert(k) += 1.0;
    benchmark::DoNotOptimize(&l);
  }
}
BENCHMARK(BM_SkipList_RandomInsertArena)->Unit(benchmark::kMillisecond);

void BM_StdMap_RandomInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::map<unsigned long, double> m;
    for (unsigned long k : randomKeys()) m[k] += 1.0;
    benchmark::DoNotOptimize(&m);
  }
}
BENCHMARK(BM_StdMap_RandomInsert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
