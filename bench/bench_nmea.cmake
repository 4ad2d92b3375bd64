target_link_libraries(${name} PRIVATE orbiscope_nmea)
