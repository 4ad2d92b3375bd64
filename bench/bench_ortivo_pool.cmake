target_link_libraries(${name} PRIVATE ortivo_static)
