# The data views (item routing, status lines, the inertial view per packet); without the
# GUI build the benchmark only reports that. The plotting library of the anchor row is
# linked into this benchmark only.
if(TARGET orbiscope_views)
  target_link_libraries(${name} PRIVATE orbiscope_views)
  find_package(Qt5 QUIET COMPONENTS Widgets PrintSupport)
  if(TARGET Qt5::PrintSupport)
    find_package(QCustomPlot QUIET)
  endif()
  if(TARGET QCustomPlot::QCustomPlot)
    target_link_libraries(${name} PRIVATE QCustomPlot::QCustomPlot)
    target_compile_definitions(${name} PRIVATE ZV_HAVE_QCUSTOMPLOT=1)
  endif()
else()
  target_compile_definitions(${name} PRIVATE ZV_NO_VIEWS=1)
endif()
