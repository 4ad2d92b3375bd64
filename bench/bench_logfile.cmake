# Log files: written with the format's own writer pieces, loaded through the interface.
target_link_libraries(${name} PRIVATE zorvekdeviceapi zvlogformat)
