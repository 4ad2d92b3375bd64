find_package(Qt5 REQUIRED COMPONENTS Core Concurrent)
target_link_libraries(${name} PRIVATE ortivo_static Qt5::Core Qt5::Concurrent)
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/zvcommon/tests)
# The idle measurements take 10 s each.
set(zv_bench_smoke_args "--benchmark_filter=-Idle")
