# The filter-common library under test.
target_link_libraries(${name} PRIVATE filtercommon)
