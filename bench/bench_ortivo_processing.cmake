# The mapping library's processing task and session, on the simulator's devices.
target_link_libraries(${name} PRIVATE ortivo_static zorvekdeviceapi lapacke)
