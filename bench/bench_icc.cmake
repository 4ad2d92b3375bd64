# The compass calibration, the shared synthetic stream and LAPACKE for comparison.
target_link_libraries(${name} PRIVATE filtercommon filtercommon_testsupport lapacke)
