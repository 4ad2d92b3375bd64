# The device programming interface, and its stream parser compiled in for the parser case.
target_link_libraries(${name} PRIVATE zorvekdeviceapi)
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src/protocol.cpp)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/zorvekdeviceapi/src)
