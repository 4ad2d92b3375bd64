# The graph library and Qt; without the GUI build the benchmark only reports that.
if(TARGET kgl)
  target_link_libraries(${name} PRIVATE kgl)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_KGL=1)
endif()
