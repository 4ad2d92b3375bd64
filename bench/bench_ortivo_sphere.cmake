# The mapping wizard's sphere widget on a real GL context (Xvfb with Mesa's software
# renderer); without the GUI build the benchmark only reports that.
if(TARGET ortivo_gui_core)
  target_link_libraries(${name} PRIVATE ortivo_gui_core)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_ORTIVO_GUI=1)
endif()
