# The tests that talk to a real broker run mosquitto and a Paho test client.
foreach(test cloud_cloudcycle_test cloud_nimsvc_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE tav_broker_support)
    set_tests_properties(${test} PROPERTIES LABELS "system;slow")
  endif()
endforeach()
foreach(test cloud_cloudcommands_test cloud_cloudevents_test cloud_brokersettings_test)
  set_tests_properties(${test} PROPERTIES LABELS unit)
endforeach()

# nimsvc as a program: staged with `cmake --install`, against the REST stub of
# the platform tests and a mosquitto of its own.
target_link_libraries(cloud_nimsvc_test PRIVATE tav_rest_service_stub)
add_dependencies(cloud_nimsvc_test nimsvc config client)
target_compile_definitions(cloud_nimsvc_test PRIVATE TAV_CMAKE_COMMAND="${CMAKE_COMMAND}"
                                                     TAV_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                                     TAV_NIMSVC="$<TARGET_FILE:nimsvc>")
