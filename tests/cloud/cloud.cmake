foreach(test cloud_cloudcommands_test cloud_cloudevents_test cloud_brokersettings_test)
  set_tests_properties(${test} PROPERTIES LABELS unit)
endforeach()

# The tests that talk to a real broker run mosquitto and a Paho test client.
target_link_libraries(cloud_cloudcycle_test PRIVATE tav_broker_support)
set_tests_properties(cloud_cloudcycle_test PROPERTIES LABELS "system;slow")

# nimsvc as a program, staged with `cmake --install` (the whole tree built),
# against the REST stub of the platform tests and a mosquitto of its own.
function(tav_connector_program_test target)
  target_link_libraries(${target} PRIVATE tav_broker_support)
  add_dependencies(${target} nimsvc config client)
  target_compile_definitions(${target} PRIVATE TAV_CMAKE_COMMAND="${CMAKE_COMMAND}"
                                               TAV_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                               TAV_NIMSVC="$<TARGET_FILE:nimsvc>")
  set_tests_properties(${target} PROPERTIES LABELS "system;slow")
endfunction()
tav_connector_program_test(cloud_nimsvc_test)
target_link_libraries(cloud_nimsvc_test PRIVATE tav_rest_service_stub)

# The whole road through the real service and the simulated UPS, once the
# service program exists.
if(TARGET tavsvc)
  tav_add_gtest(cloud_nimsvc_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/nimsvc_service_test.cpp
                LIBS qel_http_test_client)
  tav_connector_program_test(cloud_nimsvc_service_test)
  add_dependencies(cloud_nimsvc_service_test tavsvc device)
endif()
