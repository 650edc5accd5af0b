# The engine's end-to-end tests stage the build tree into an install
# directory of their own; the libraries it holds are built first.
set(engine_system_tests engine_devicetelva_test engine_devicetelva_cycle_test engine_devicetelva_events_test
    engine_devicetelva_countdowns_test engine_devicetelva_operations_test)
foreach(test ${engine_system_tests} engine_devicetelva_timer_test)
  add_dependencies(${test} config device telva)
endforeach()
set_tests_properties(${engine_system_tests} PROPERTIES LABELS system)
set_tests_properties(engine_devicetelva_timer_test PROPERTIES LABELS "system;slow")
# Counts the database's syncs through SQLite's own file system interface.
find_package(SQLite3 REQUIRED)
foreach(test engine_devicetelva_test engine_devicetelva_cycle_test)
  target_link_libraries(${test} PRIVATE SQLite::SQLite3)
endforeach()
