# Fixture driver libraries: "alpha" and "beta" are alike but for their name in
# the journal; "partial" lacks setSchedule.
function(add_device_fixture name)
  add_library(device_fixture_${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/device_fixture.cpp)
  target_compile_definitions(device_fixture_${name} PRIVATE FIXTURE_NAME="${name}" ${ARGN})
  target_link_libraries(device_fixture_${name} PRIVATE model qel)
  tav_loadable_library(device_fixture_${name})
  add_dependencies(bindings_libdevice_test device_fixture_${name})
endfunction()
add_device_fixture(alpha)
add_device_fixture(beta)
add_device_fixture(partial WITHOUT_SET_SCHEDULE)
target_compile_definitions(bindings_libdevice_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:device_fixture_alpha>/")
