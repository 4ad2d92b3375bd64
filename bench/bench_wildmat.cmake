# The settings file container's wildcard matcher of the 700 library.
target_link_libraries(${name} PRIVATE fusa700_obj)
