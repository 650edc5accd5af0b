foreach(test cloud_cloudcommands_test cloud_cloudevents_test cloud_brokersettings_test)
  set_tests_properties(${test} PROPERTIES LABELS unit)
endforeach()

# The tests that talk to a real broker run mosquitto and a Paho test client.
target_link_libraries(cloud_cloudcycle_test PRIVATE tav_broker_support)
set_tests_properties(cloud_cloudcycle_test PROPERTIES LABELS "system;slow")

# nimsvc as a program from an install directory the sandbox stages (the
# whole tree built), against the REST stub and a mosquitto of its own.
target_link_libraries(cloud_nimsvc_test PRIVATE tav_broker_support tav_rest_service_stub)
add_dependencies(cloud_nimsvc_test nimsvc config client)
target_compile_definitions(cloud_nimsvc_test PRIVATE TAV_NIMSVC="$<TARGET_FILE:nimsvc>")
set_tests_properties(cloud_nimsvc_test PROPERTIES LABELS "system;slow")

# The main road end to end: the service with the simulated UPS, nimsvc, a
# mosquitto and a test client in the cloud's place, once the service program
# is part of the tree.
if(TARGET tavsvc)
  tav_add_gtest(cloud_mainroad_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/system/mainroad_test.cpp
                LIBS tav_broker_support qel_http_test_client model)
  add_dependencies(cloud_mainroad_test nimsvc tavsvc config client device)
  if(TARGET telva)
    add_dependencies(cloud_mainroad_test telva)
  endif()
  set_tests_properties(cloud_mainroad_test PROPERTIES LABELS "system;slow")
endif()
