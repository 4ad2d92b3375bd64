# The message terminal's tables and widgets; without the GUI build the benchmark only reports that.
if(TARGET orbiscope_terminal)
  find_package(Qt5 REQUIRED COMPONENTS Test)
  target_link_libraries(${name} PRIVATE orbiscope_terminal Qt5::Test)
  target_compile_definitions(${name} PRIVATE
                             ZV_MESSAGES_STRUCTURE="${PROJECT_SOURCE_DIR}/orbiscope/src/data/messages_structure.txt")
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_TERMINAL=1)
endif()
