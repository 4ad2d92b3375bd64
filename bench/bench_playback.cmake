# File playback over simulator recordings; without the GUI build the benchmark only
# reports that.
if(TARGET orbiscope_devicelist)
  target_link_libraries(${name} PRIVATE orbiscope_devicelist)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_DEVICELIST=1)
endif()
# CI's smoke run records 2,000 frames per unit.
set(zv_bench_smoke_args --frames=2000)
