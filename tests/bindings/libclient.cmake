# Fixture client libraries built from one source: "client_fixture" answers
# every entry point; "nohandle" opens a null handle; "noopen" lacks openCli and
# "nostate" lacks isConnected.
add_binding_fixture(bindings_libclient_test client_fixture client_fixture)
add_binding_fixture(bindings_libclient_test client_fixture_nohandle client_fixture OPEN_GIVES_NULL)
add_binding_fixture(bindings_libclient_test client_fixture_noopen client_fixture HIDE openCli)
add_binding_fixture(bindings_libclient_test client_fixture_nostate client_fixture HIDE isConnected)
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
