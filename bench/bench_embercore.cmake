target_link_libraries(${name} PRIVATE embercore lapacke lapack blas)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/ember_core/src/tests)
