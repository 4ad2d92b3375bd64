# The journal is measured against spdlog's synchronous file sink in the same binary.
find_package(spdlog REQUIRED)
target_link_libraries(${name} PRIVATE spdlog::spdlog)
