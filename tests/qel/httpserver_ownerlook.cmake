# The owner look held in the kernel or absent: the stand-in for the kernel's
# socket diagnostics preloaded into the test, held 3 s a send in one run,
# unable to open in the other, and unable to open with the kernel's socket
# tables hidden in a third. A sanitizer's runtime must otherwise be the
# first library loaded. Each run reads the socket table within the look's
# bound, in a network of its own.
target_link_libraries(qel_httpserver_ownerlook_test PRIVATE qel_http_test_client)
add_dependencies(qel_httpserver_ownerlook_test tav_sock_diag_standin)
set(sock_diag_standin "LD_PRELOAD=$<TARGET_FILE:tav_sock_diag_standin>")
set_tests_properties(qel_httpserver_ownerlook_test PROPERTIES LABELS "unit;slow"
  ENVIRONMENT "${sock_diag_standin};TAV_SOCK_DIAG=slow")
tav_add_test_run(qel_httpserver_nolook_test qel_httpserver_ownerlook_test
  ENV ${sock_diag_standin} TAV_SOCK_DIAG=absent ARGS --gtest_filter=*Absent*)
# No diagnostics and the kernel's socket tables hidden as well.
tav_add_test_run(qel_httpserver_blindlook_test qel_httpserver_ownerlook_test
  ENV ${sock_diag_standin} TAV_SOCK_DIAG=absent,blind ARGS --gtest_filter=*Absent*:*Blind*)
foreach(run qel_httpserver_ownerlook_test qel_httpserver_nolook_test qel_httpserver_blindlook_test)
  set_property(TEST ${run} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
  set_property(TEST ${run} APPEND PROPERTY ENVIRONMENT TAV_OWN_NETWORK=1)
endforeach()
