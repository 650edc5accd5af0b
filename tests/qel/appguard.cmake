# The application guard seen from a host without an application object: the
# host loads a library whose units carry the guard.
add_library(appguard_fixture MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/appguard_fixture.cpp)
target_link_libraries(appguard_fixture PRIVATE qel)
tav_loadable_library(appguard_fixture)
target_link_options(appguard_fixture PRIVATE "LINKER:-z,nodelete")

add_executable(qel_appguard_host ${CMAKE_CURRENT_LIST_DIR}/fixtures/appguard_host.cpp)
target_link_libraries(qel_appguard_host PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
add_dependencies(qel_appguard_host appguard_fixture)
tav_add_test_run(qel_appguard_host qel_appguard_host ARGS $<TARGET_FILE:appguard_fixture>)
