# Fixture client libraries built from one source: "client_fixture" answers
# every entry point; "nohandle" opens a null handle; "noopen" lacks openCli and
# "nostate" lacks isConnected.
function(add_client_fixture name)
  add_library(${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/client_fixture.cpp)
  target_compile_definitions(${name} PRIVATE ${ARGN})
  target_link_libraries(${name} PRIVATE model)
  tav_loadable_library(${name})
  add_dependencies(bindings_libclient_test ${name})
endfunction()
add_client_fixture(client_fixture)
add_client_fixture(client_fixture_nohandle NULL_HANDLE)
add_client_fixture(client_fixture_noopen WITHOUT_OPEN)
add_client_fixture(client_fixture_nostate WITHOUT_IS_CONNECTED)
target_compile_definitions(bindings_libclient_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:client_fixture>/")
tav_check_exports(client_fixture fixtureAnswer fixtureJournal fixtureLastRecord fixtureReset
  openCli closeCli connectCli disconnectCli isConnected getHostCount getLogger getComputerList getVersion
  getDeviceCount getDeviceList getDevice deleteDevice getDeviceConfig getDeviceConfigByModel
  getRegressiveCounterList getRegressiveCounter changeUserDevice changeColorDevice clearEventsDevice deviceLog
  deviceLogHour deviceLogDay deviceLogMonth devMailConfig updDevMailConfig manualDevMailTest cancelDevMailTest
  devEventApp updDevEventApp devDialerConfig updDevDialerConfig devShutdownConfig updDevShutdownConfig
  manualDevShutdown cancelDevShutdown manualDevDischarge deviceSetICBattery deviceSetLineSense deviceProgDaskor
  devSchedule updDevSchedule tarvelloConfig updTarvelloConfig notifyConfig updNotifyConfig)
