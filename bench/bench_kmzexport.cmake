# The KMZ exporter's objects, zlib for the anchor, the fake data interface of the text
# exporter's tests. The smoke run leaves out the large documents and the long exports.
if(TARGET kmzexport_objects)
  find_package(ZLIB REQUIRED)
  target_link_libraries(${name} PRIVATE kmzexport_objects ZLIB::ZLIB)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/asciiexport/tests)
endif()
set(zv_bench_smoke_args "--benchmark_filter=-(/80000|/100000|/1000000)")
