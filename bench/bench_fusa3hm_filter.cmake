# The 3hm filter and its library frame; the built-in profile tree; the allocation counter.
target_link_libraries(${name} PRIVATE fusa3hm_impl)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests)
target_compile_definitions(${name} PRIVATE ZV_PROFILE_TREE="${FUSA_PROFILE_TREE}")
