# The mapping estimator's steps next to LAPACK, single-pass bucketing and Ceres Solver
# (when installed) on the same problems.
target_link_libraries(${name} PRIVATE ortivo_static zorvekdeviceapi lapacke lapack blas)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/ortivo/src/tests)
find_package(Ceres QUIET)
if(Ceres_FOUND)
  target_link_libraries(${name} PRIVATE Ceres::ceres)
  target_compile_definitions(${name} PRIVATE ZV_HAVE_CERES=1)
endif()
