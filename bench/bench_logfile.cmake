# Log files: written with the format's own writer pieces, loaded through the interface.
find_package(ZLIB REQUIRED)
target_link_libraries(${name} PRIVATE zorvekdeviceapi ZLIB::ZLIB)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src/logfile_format.cpp
               ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src/protocol.cpp)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src)
