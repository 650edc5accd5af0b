# The simulated driver device.so, driven through LibDevice from a staged
# install directory; a small catalogue library stands in for config.so there.
add_library(catalogue_fixture MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/catalogue_fixture.cpp)
target_link_libraries(catalogue_fixture PRIVATE model qel)
tav_loadable_library(catalogue_fixture)

add_dependencies(platform_device_test device catalogue_fixture)
target_compile_definitions(platform_device_test PRIVATE
  DEVICE_LIBRARY="$<TARGET_FILE:device>"
  CATALOGUE_LIBRARY="$<TARGET_FILE:catalogue_fixture>"
  SAMPLE_STATE="${PROJECT_SOURCE_DIR}/platform/device/simulator/devices.json")

# device.so exports its 23 entry points and nothing else.
tav_check_exports(device
  changeAutonomy changeColor closeDeviceManager dischargeFullBattery discoveryStatus getDetectionConfig getDevice
  getDeviceConfig getDeviceConfigByModel getDeviceList getDevicesCount getLogger isRunning openDeviceManager
  progDaskor progNightOff progWakeUp setICBattery setLineSense setSchedule shutdown start stop)
