# The 700 engine and mixer under test; the allocation counter of the tests; the fixture.
target_link_libraries(${name} PRIVATE fusa700_obj)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests ${PROJECT_SOURCE_DIR}/fusa700/src/tests)
