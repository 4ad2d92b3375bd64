# The core pipeline per sample on a stream captured from the simulator.
target_link_libraries(${name} PRIVATE fusacore_impl filtercommon_simrun)
target_compile_definitions(${name} PRIVATE ZV_PROFILE_TREE="${FUSA_PROFILE_TREE}")
