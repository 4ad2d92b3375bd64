# The engine's refinement next to Ceres Solver (when installed) on the same shape.
target_link_libraries(${name} PRIVATE embercore lapacke lapack blas)
find_package(Ceres QUIET)
if(Ceres_FOUND)
  target_link_libraries(${name} PRIVATE Ceres::ceres)
  target_compile_definitions(${name} PRIVATE ZV_HAVE_CERES=1)
endif()
