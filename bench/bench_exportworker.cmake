# The export worker needs the main window's library; without the GUI build the benchmark
# only reports that.
if(TARGET orbiscope_shell)
  target_link_libraries(${name} PRIVATE orbiscope_shell)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_EXPORTWORKER=1)
endif()
