# The client library's transport, built into its test from its sources: the
# test chooses the ports its connections come from.
target_sources(platform_httptransport_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/client/httptransport.cpp
                                                   ${PROJECT_SOURCE_DIR}/platform/client/portshortage.cpp
                                                   ${PROJECT_SOURCE_DIR}/platform/client/privilegedports.cpp)
find_package(CURL REQUIRED)
target_link_libraries(platform_httptransport_test PRIVATE CURL::libcurl qel)
