# The watch device.so keeps on its state file, built into its test directly.
target_sources(platform_changewatch_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/device/changewatch.cpp)
