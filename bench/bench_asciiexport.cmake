# The text exporter's objects and the fake data interface of its tests.
if(TARGET asciiexport_objects)
  target_link_libraries(${name} PRIVATE asciiexport_objects)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugins/asciiexport/tests)
endif()
