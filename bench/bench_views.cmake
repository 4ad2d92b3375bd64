# The data views (item routing, status lines); without the GUI build the benchmark only
# reports that.
if(TARGET orbiscope_views)
  target_link_libraries(${name} PRIVATE orbiscope_views)
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_VIEWS=1)
endif()
