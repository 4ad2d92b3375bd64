target_link_libraries(${name} PRIVATE ortivo_static)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests)
