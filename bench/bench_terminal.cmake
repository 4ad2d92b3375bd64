# The message pane under a stream against a plain table widget; without the GUI build
# the benchmark only reports that.
if(TARGET orbiscope_terminal AND ZV_BUILD_GUI)
  target_link_libraries(${name} PRIVATE orbiscope_terminal)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_TERMINAL=1)
endif()
