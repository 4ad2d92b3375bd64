# The sparse solver next to raw CHOLMOD calls and Eigen's CHOLMOD wrapper.
find_path(_ember_ss_include cholmod.h PATH_SUFFIXES suitesparse REQUIRED)
target_include_directories(${name} PRIVATE ${_ember_ss_include})
target_link_libraries(${name} PRIVATE ember_solver cholmod umfpack)
