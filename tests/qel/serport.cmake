# The serial port is exercised on pseudo-terminal pairs (openpty, libutil);
# the kernel's view of the line is read back in a unit of its own.
target_sources(qel_serport_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures/termios2_probe.cpp)
target_link_libraries(qel_serport_test PRIVATE util)
