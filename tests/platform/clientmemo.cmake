# The memo of client.so's device details, built into its test directly.
target_sources(platform_clientmemo_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/client/readmemo.cpp)
