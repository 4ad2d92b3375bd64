# The export worker needs the main window's library; without the GUI build the benchmark
# only reports that.
if(TARGET orbiscope_shell)
  target_link_libraries(${name} PRIVATE orbiscope_shell)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_EXPORTWORKER=1)
endif()
# The dialog's name check opens the dialog over the export tests' recording exporter.
if(TARGET recordingexporter)
  add_dependencies(${name} recordingexporter)
  get_target_property(_recdir recordingexporter LIBRARY_OUTPUT_DIRECTORY)
  target_compile_definitions(${name} PRIVATE EXPORT_TEST_PLUGIN_DIR="${_recdir}")
endif()
# The host's share of a full text export: the text exporter's objects run by the worker.
if(TARGET asciiexport_objects)
  target_link_libraries(${name} PRIVATE asciiexport_objects)
  target_compile_definitions(${name} PRIVATE ZV_HAVE_ASCIIEXPORT=1)
endif()
# The host loop's recording is a short one repeated, written with the log format's own pieces.
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/orbiscope/src/tests)
target_link_libraries(${name} PRIVATE zvlogformat)
# CI's smoke run repeats the recording to 20,000 frames (1,000,000 otherwise).
set(zv_bench_smoke_args --frames=20000)
