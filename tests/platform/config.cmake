# The configuration stand-in, copied into a temporary install directory, and
# the shipped configuration files.
add_dependencies(platform_config_test config)
target_compile_definitions(platform_config_test PRIVATE
  CONFIG_LIBRARY="$<TARGET_FILE:config>"
  SHIPPED_CONF_DIR="${PROJECT_SOURCE_DIR}/platform/config/conf/")
tav_check_exports(config openDevicesConfig closeDevicesConfig getDetectionConfig getDeviceConfig openTelvaConfig
                  closeTelvaConfig getTelvaConfig openClientConfig closeClientConfig getClientConfig)
