/*
 * Turns the status codes of CHOLMOD and UMFPACK into exceptions. Each library has a table from
 * status to a short meaning, which its fail function puts into a message and passes to the common
 * throw. Running out of memory takes another path and becomes std::bad_alloc. None of the fail
 * functions returns, so a caller must release what it holds beforehand or leave that to
 * destructors.
 */
#include "ember_errors.h"

#include <new>

extern "C" {
#include <cholmod.h>
#include <umfpack.h>
}

namespace ember_solver {
namespace detail {

namespace {

// Kept apart from the UMFPACK table because the libraries number their statuses independently: 1
// is a matrix that is not positive definite here, a singular one there.
const char* cholmodMeaning(int status) {
  switch (status) {
    case CHOLMOD_NOT_INSTALLED: return "method not installed";
    case CHOLMOD_OUT_OF_MEMORY: return "out of memory";
    case CHOLMOD_TOO_LARGE: return "problem too large";
    case CHOLMOD_INVALID: return "invalid input";
    case CHOLMOD_GPU_PROBLEM: return "GPU problem";
    case CHOLMOD_NOT_POSDEF: return "matrix not positive definite";
    case CHOLMOD_DSMALL: return "diagonal too small";
    default: return "unknown status";
  }
}

const char* umfpackMeaning(int status) {
  switch (status) {
    case UMFPACK_WARNING_singular_matrix: return "matrix is singular";
    case UMFPACK_ERROR_out_of_memory: return "out of memory";
    case UMFPACK_ERROR_invalid_Numeric_object: return "invalid numeric object";
    case UMFPACK_ERROR_invalid_Symbolic_object: return "invalid symbolic object";
    case UMFPACK_ERROR_argument_missing: return "argument missing";
    case UMFPACK_ERROR_n_nonpositive: return "matrix dimension not positive";
    case UMFPACK_ERROR_invalid_matrix: return "invalid matrix";
    case UMFPACK_ERROR_different_pattern: return "different pattern";
    case UMFPACK_ERROR_invalid_system: return "invalid system (matrix not square)";
    case UMFPACK_ERROR_invalid_permutation: return "invalid permutation";
    case UMFPACK_ERROR_file_IO: return "file I/O error";
    case UMFPACK_ERROR_ordering_failed: return "ordering failed";
    case UMFPACK_ERROR_internal_error: return "internal error";
    default: return "unknown status";
  }
}

}  // namespace

void fail(const std::string& text) { throw ZvException(text); }

void failCholmod(const char* step, int status, const std::string& extra) {
  // Tested before any text is built, so that a memory shortage stays distinguishable from a
  // numerical failure.
  if (status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
  // Step "cholmod_factorize" with status 1 gives "Failed to do cholmod_factorize, status = 1
  // (matrix not positive definite)", followed by extra.
  fail(std::string("Failed to do ") + step + ", status = " + std::to_string(status) + " (" +
       cholmodMeaning(status) + ")" + extra);
}

void failUmfpack(const char* step, int status) {
  if (status == UMFPACK_ERROR_out_of_memory) throw std::bad_alloc();
  fail(std::string("Failed to do ") + step + ", status = " + std::to_string(status) + " (" +
       umfpackMeaning(status) + ")");
}

}  // namespace detail
}  // namespace ember_solver
