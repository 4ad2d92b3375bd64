# The 3hm filter and its library frame; the built-in profile tree; the allocation counter.
target_link_libraries(${name} PRIVATE fusa3hm_impl)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests)
target_compile_definitions(${name} PRIVATE ZV_PROFILE_TREE="${FUSA_PROFILE_TREE}")
# The samples: a recording of the simulator's tumbling KTb2 unit.
target_link_libraries(${name} PRIVATE filtercommon_simrun)
target_compile_definitions(${name} PRIVATE ZV_KTB2_TUMBLE_WORLD="${PROJECT_SOURCE_DIR}/fusa3hm/tests/worlds/ktb2_tumble.zva")
