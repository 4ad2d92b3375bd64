// Sparse linear solver: symmetric systems by Cholesky (CHOLMOD), general systems by
// LU (UMFPACK). Failures of the libraries (a matrix that is not positive definite,
// a singular matrix, bad input) throw ZvException 256 naming the step and the
// library status, so that a caller can fall back; no partial result is returned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ember_protosparse.h"
#include "ember_solver_export.h"
#include "zorvek_matrix.h"
#include "zorvek_vector.h"
#include "zvtypes/zvarray.h"
#include "zvtypes/zvmatrix.h"
#include "zvtypes/zvexception.h"
#include "zvtypes/zvversion.h"

struct cholmod_common_struct;
struct cholmod_sparse_struct;
struct cholmod_factor_struct;

namespace ember_solver {

class Solver;

// One factorisation of a matrix, reusable for several right-hand sides. It uses the
// CHOLMOD common block of its solver and must not outlive it.
class EMBER_SOLVER_API Factorisation {
 public:
  explicit Factorisation(Solver* s);
  ~Factorisation();
  Factorisation(const Factorisation&) = delete;
  Factorisation& operator=(const Factorisation&) = delete;

  // Frees everything held, the storage kept for a refactorisation included.
  void clear();
  void init(int rows, int cols, int nnz);
  // Compressed-column arrays of A (A's triplets are sorted in place).
  void init(const ProtoSparse& A);
  int size() const noexcept { return m_rows < m_cols ? m_rows : m_cols; }
  int nnzL() const noexcept { return 0; }
  int nnzU() const noexcept { return 0; }

  // Kind held: true for a Cholesky factor, false for LU (or nothing).
  bool isCholmod() const noexcept { return m_isCholmod; }
  void setCholmod(bool cholmod) noexcept { m_isCholmod = cholmod; }
  // True when a factor (Cholesky or LU) is held.
  bool hasFactor() const noexcept { return m_cholmodFactor != nullptr || m_numeric != nullptr; }
  cholmod_factor_struct* cholmodFactor() const noexcept { return m_cholmodFactor; }
  Solver* solver() const noexcept { return m_solver; }

 private:
  friend class Solver;

  bool m_isCholmod = false;
  Solver* m_solver = nullptr;
  int m_rows = 0;
  int m_cols = 0;
  double* m_values = nullptr;
  int* m_rowIndices = nullptr;
  int* m_columnPointers = nullptr;
  void* m_numeric = nullptr;
  cholmod_sparse_struct* m_cholmodMatrix = nullptr;
  cholmod_factor_struct* m_cholmodFactor = nullptr;
  // The triangles of the permuted matrix handed to a refactorisation, for each of its
  // values the position of that value in m_cholmodMatrix, and the analysis
  // (Solver::AnalysisCache::Entry::id) the factor was made from: a factorisation of the next
  // matrix with the same pattern reuses their storage and the factor's.
  cholmod_sparse_struct* m_permutedLower = nullptr;
  cholmod_sparse_struct* m_permutedUpper = nullptr;
  std::vector<int> m_permutedFrom;
  uint64_t m_analysisId = 0;
};

class EMBER_SOLVER_API Solver {
 public:
  // method: the entry of CHOLMOD's ordering table tried alone (1 AMD, 3 nested
  // dissection); 0 keeps the table's first entry. At most 9.
  explicit Solver(int method);
  ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // A·X = B with A n x n and B n x m; X receives the n x m solution (resized when it
  // owns its storage, otherwise it must have that shape). Symmetric systems read A's
  // upper triangle only. With f null a temporary factorisation is made; with f and
  // factorise false, f's factors are reused (the kind f holds selects the solve).
  // Without solve only the factorisation is made. The symbolic analyses of the last two
  // symmetric patterns are kept and reused for the next matrix with either, and so
  // is the storage of the temporary factorisation (and of f's).
  void solveGeneric(const ProtoSparse& A, ZvMatrix& X, const ZvMatrix& B, bool symmetric,
                    Factorisation* f, bool factorise, bool solve);
  void solveGeneric(const ProtoSparse& A, ZvVector& x, const ZvVector& b, bool symmetric,
                    Factorisation* f, bool factorise);
  // Factorises A into f, Cholesky when f last held a Cholesky factor, else LU.
  void factorise(const ProtoSparse& A, Factorisation* f);
  // Six timings (always 0) and their labels.
  void lastSolveTimes(zorvek::Vector& times, ZvStringArray& labels) const;

  cholmod_common_struct* common() noexcept { return m_common; }

 private:
  void factoriseCholmod(const ProtoSparse& A, Factorisation& f);
  void factoriseUmfpack(const ProtoSparse& A, Factorisation& f);
  void solveCholmod(Factorisation& f, ZvMatrix& X, const ZvMatrix& B);
  void solveUmfpack(Factorisation& f, ZvMatrix& X, const ZvMatrix& B);

  // The symbolic analyses of the last matrices analysed, reused while their pattern and
  // the ordering settings stay the same.
  struct AnalysisCache;
  cholmod_factor_struct* analyse(cholmod_sparse_struct* A, uint64_t& id);
  // True when the analysis f's factor was made from is the kept one and A has its pattern.
  bool keptAnalysisFits(const Factorisation& f, const cholmod_sparse_struct* A) const;
  // The numeric factorisation of f's matrix into f's factor, its storage reused.
  void refactorise(Factorisation& f);

  std::unique_ptr<zorvek::Vector> m_timings;
  cholmod_common_struct* m_common = nullptr;
  std::unique_ptr<AnalysisCache> m_analysis;
  // The factorisation used when a call is given none.
  std::unique_ptr<Factorisation> m_work;
};

// A as a CHOLMOD matrix with stype 1 (upper triangle used), sorted and packed.
// Throws when CHOLMOD cannot make it (a non-square A, for one).
EMBER_SOLVER_API void protoSparseToCholmodSparse(const ProtoSparse& A, cholmod_sparse_struct*& out,
                                                 cholmod_common_struct* c);

// 1.0.0 build 4006.
EMBER_SOLVER_API ZvVersion getDllVersion();
// Marks the library as terminated (run when it is unloaded).
EMBER_SOLVER_API void terminate();
EMBER_SOLVER_API extern bool terminated;

}  // namespace ember_solver
