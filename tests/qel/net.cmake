# The HTTP and REST server tests talk to their servers through libcurl and
# raw loopback sockets.
find_package(CURL REQUIRED)
add_library(qel_http_test_client STATIC ${CMAKE_CURRENT_LIST_DIR}/fixtures/http_client.cpp)
target_link_libraries(qel_http_test_client PUBLIC CURL::libcurl)
target_include_directories(qel_http_test_client PUBLIC ${CMAKE_CURRENT_LIST_DIR}/fixtures)
foreach(test qel_httpserver_test qel_httpfiles_test qel_restserver_test)
  target_link_libraries(${test} PRIVATE qel_http_test_client)
endforeach()

# Peers on another computer, from a LAN of the test's own.
target_link_libraries(qel_httpserver_lan_test PRIVATE tav_private_lan)
set_tests_properties(qel_httpserver_lan_test PROPERTIES LABELS "system;slow")
