# Log files: written with the format's own writer pieces, loaded through the interface.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(${name} PRIVATE zorvekdeviceapi PkgConfig::LIBDEFLATE)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src/logfile_format.cpp
               ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src/protocol.cpp)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src)
