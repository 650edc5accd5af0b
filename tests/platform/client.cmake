# The table of the client's entry points, shared by its run against the stub
# and its run against the real service.
add_library(tav_client_entry_table STATIC ${CMAKE_CURRENT_SOURCE_DIR}/client_entry_table.cpp)
target_link_libraries(tav_client_entry_table PUBLIC tav_rest_service_stub bindings)
target_include_directories(tav_client_entry_table PUBLIC ${PROJECT_SOURCE_DIR}/tests)

# The client stand-in, loaded by its binding and run against a stub of the
# service's REST interface that records what reaches it.
target_link_libraries(platform_client_test PRIVATE tav_client_entry_table)
add_dependencies(platform_client_test client)
target_compile_definitions(platform_client_test PRIVATE CLIENT_LIBRARY="$<TARGET_FILE:client>")

# client.so exports its 46 entry points and nothing else.
tav_check_exports(client
  openCli closeCli connectCli disconnectCli isConnected getHostCount getLogger getComputerList getVersion
  getDeviceCount getDeviceList getDevice deleteDevice getDeviceConfig getDeviceConfigByModel
  getRegressiveCounterList getRegressiveCounter changeUserDevice changeColorDevice clearEventsDevice deviceLog
  deviceLogHour deviceLogDay deviceLogMonth devMailConfig updDevMailConfig manualDevMailTest cancelDevMailTest
  devEventApp updDevEventApp devDialerConfig updDevDialerConfig devShutdownConfig updDevShutdownConfig
  manualDevShutdown cancelDevShutdown manualDevDischarge deviceSetICBattery deviceSetLineSense deviceProgDaskor
  devSchedule updDevSchedule tarvelloConfig updTarvelloConfig notifyConfig updNotifyConfig)

# The same table against the real service on a staged install directory.
if(TARGET tavsvc AND EXISTS ${PROJECT_SOURCE_DIR}/tests/support/sandbox.h)
  tav_add_gtest(platform_client_service_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system/client_service_test.cpp
                LIBS tav_client_entry_table)
  add_dependencies(platform_client_service_test tavsvc config client device telva)
  set_tests_properties(platform_client_service_test PROPERTIES LABELS "system;slow")
endif()
