# The 3i and core filter libraries as the host loads them, on packets of the simulator.
target_link_libraries(${name} PRIVATE zvtypes filtercommon_simrun ${CMAKE_DL_LIBS})
target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(${name} PRIVATE ZV_FILTER_DIR="${ZV_FILTER_DIR}"
                           ZV_SIM5_WORLD="${PROJECT_SOURCE_DIR}/fusa3i/tests/worlds/sim5_tumble.zva")
add_dependencies(${name} fusa3i_filter fusacore_filter)
