# The simulated driver device.so, driven through LibDevice from a staged
# install directory, with the configuration stand-in and its shipped catalogue.

add_dependencies(platform_device_test device config)
target_compile_definitions(platform_device_test PRIVATE
  DEVICE_LIBRARY="$<TARGET_FILE:device>"
  CONFIG_LIBRARY="$<TARGET_FILE:config>"
  SHIPPED_CATALOGUE="${PROJECT_SOURCE_DIR}/platform/config/conf/devices.json"
  SAMPLE_STATE="${PROJECT_SOURCE_DIR}/platform/device/simulator/devices.json")

# device.so exports its 23 entry points and nothing else.
tav_check_exports(device
  changeAutonomy changeColor closeDeviceManager dischargeFullBattery discoveryStatus getDetectionConfig getDevice
  getDeviceConfig getDeviceConfigByModel getDeviceList getDevicesCount getLogger isRunning openDeviceManager
  progDaskor progNightOff progWakeUp setICBattery setLineSense setSchedule shutdown start stop)

# The simulator itself, on a clock of the test's own.
target_link_libraries(platform_devicesimulator_test PRIVATE devicesimulator)
