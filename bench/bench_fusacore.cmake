# The core filter's routines.
target_link_libraries(${name} PRIVATE fusacore_impl)
