# The sparse solver next to raw CHOLMOD calls and Eigen's CHOLMOD wrapper.
find_path(_ember_ss_include cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
target_include_directories(${name} PRIVATE ${_ember_ss_include})
target_link_libraries(${name} PRIVATE ember_solver cholmod umfpack)
# The smoke run leaves out the 3-D Laplacian (argument 1), whose factorisations take
# seconds each.
set(zv_bench_smoke_args "--benchmark_filter=-/1$")
