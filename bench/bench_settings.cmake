# The settings files are measured against nlohmann-json parsing and dumping the same
# content in the same binary (header-only).
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
