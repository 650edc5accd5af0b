# The engine's end-to-end tests stage the build tree into an install
# directory of their own; the libraries it holds are built first.
foreach(test engine_devicetelva_test engine_devicetelva_cycle_test engine_devicetelva_timer_test)
  add_dependencies(${test} config device)
endforeach()
set_tests_properties(engine_devicetelva_test engine_devicetelva_cycle_test PROPERTIES LABELS system)
set_tests_properties(engine_devicetelva_timer_test PROPERTIES LABELS "system;slow")
