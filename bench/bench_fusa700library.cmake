# The 700 and core filter libraries as the host loads them, on packets of sim:7.
target_link_libraries(${name} PRIVATE zvtypes filtercommon_simrun ${CMAKE_DL_LIBS})
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(${name} PRIVATE ZV_FILTER_DIR="${ZV_FILTER_DIR}"
                           ZV_SIM7_WORLD="${PROJECT_SOURCE_DIR}/fusa700/src/tests/worlds/sim7_track.zva")
add_dependencies(${name} fusa700_filter fusacore_filter)
