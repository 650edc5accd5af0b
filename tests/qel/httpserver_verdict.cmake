# Verdicts on the owners of writes, on the real kernel and again with the
# stand-in for the kernel's socket diagnostics preloaded: held 3 s a send,
# unable to open, and unable to open with the kernel's socket tables hidden.
# A run with the stand-in reads the socket table within the look's bound, in
# a network of its own.
target_link_libraries(qel_httpserver_verdict_test PRIVATE qel_http_test_client)
add_dependencies(qel_httpserver_verdict_test tav_sock_diag_standin)
foreach(mode slow absent absent,blind)
  string(REPLACE "," "_" name ${mode})
  tav_add_test_run(qel_httpserver_verdict_${name}_test qel_httpserver_verdict_test
    ENV "LD_PRELOAD=$<TARGET_FILE:tav_sock_diag_standin>" TAV_SOCK_DIAG=${mode})
  # A sanitizer's runtime must otherwise be the first library loaded.
  set_property(TEST qel_httpserver_verdict_${name}_test APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
  set_property(TEST qel_httpserver_verdict_${name}_test APPEND PROPERTY ENVIRONMENT TAV_OWN_NETWORK=1)
endforeach()
