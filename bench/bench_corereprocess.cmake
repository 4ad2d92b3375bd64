# Reprocessing of a simulated recording by the device programming interface with the
# core filter and with the test filter, which the benchmark finds in their folders.
target_link_libraries(${name} PRIVATE zorvekdeviceapi zvtypes)
set(_filter_path "${ZV_FILTER_DIR}")
if(TARGET fusatest_filter)
  add_dependencies(${name} fusatest_filter)
  set(_filter_path "${_filter_path}:$<TARGET_FILE_DIR:fusatest_filter>")
endif()
add_dependencies(${name} fusacore_filter)
target_compile_definitions(${name} PRIVATE ZV_FILTER_DIR="${_filter_path}"
                           ZV_WORLD_FILE="${PROJECT_SOURCE_DIR}/filtercommon/testsupport/worlds/tumble.zva")
# CI's smoke run reprocesses 10 s.
set(zv_bench_smoke_args --seconds=10)
