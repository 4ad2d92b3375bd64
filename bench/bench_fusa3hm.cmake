# The 3hm filter's square-root functions under test; the allocation counter of the tests.
target_link_libraries(${name} PRIVATE fusa3hm_impl)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests ${PROJECT_SOURCE_DIR}/fusa3hm/tests)
