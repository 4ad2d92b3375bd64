# Reference BLAS for the dgemm comparison.
target_link_libraries(${name} PRIVATE blas)
