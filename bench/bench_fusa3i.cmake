# The 3i filter under test; the allocation counter of the tests; the synthetic stream.
target_link_libraries(${name} PRIVATE fusa3i_obj filtercommon_testsupport)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests)
