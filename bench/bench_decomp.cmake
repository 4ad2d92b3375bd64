# LAPACK (through LAPACKE) for the band solves next to the banded routines.
target_link_libraries(${name} PRIVATE lapacke lapack blas)
