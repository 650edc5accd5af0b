# The simulated driver device.so, driven through LibDevice from a staged
# install directory, with the configuration stand-in and its shipped catalogue.

# The host that the kill test ends while it writes the state file back.
add_executable(device_state_writer ${CMAKE_CURRENT_LIST_DIR}/fixtures/state_writer.cpp)
target_link_libraries(device_state_writer PRIVATE bindings Qt5::Core)

add_dependencies(platform_device_test device config device_state_writer)
target_compile_definitions(platform_device_test PRIVATE
  STATE_WRITER="$<TARGET_FILE:device_state_writer>"
  DEVICE_LIBRARY="$<TARGET_FILE:device>"
  CONFIG_LIBRARY="$<TARGET_FILE:config>"
  SHIPPED_CATALOGUE="${PROJECT_SOURCE_DIR}/platform/config/conf/devices.json"
  SAMPLE_STATE="${PROJECT_SOURCE_DIR}/platform/device/simulator/devices.json")

# device.so exports its 23 entry points and nothing else.
tav_check_exports(device
  changeAutonomy changeColor closeDeviceManager dischargeFullBattery discoveryStatus getDetectionConfig getDevice
  getDeviceConfig getDeviceConfigByModel getDeviceList getDevicesCount getLogger isRunning openDeviceManager
  progDaskor progNightOff progWakeUp setICBattery setLineSense setSchedule shutdown start stop)

# The simulator itself, on a clock of the test's own, and its state file.
target_link_libraries(platform_devicesimulator_test PRIVATE devicesimulator)
target_link_libraries(platform_statefile_test PRIVATE devicesimulator)
