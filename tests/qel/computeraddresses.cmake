# This computer's addresses with every netlink socket refused, the routing
# one included: the stand-in preloaded into the test, as a unit that
# restricts its address families leaves the service. A sanitizer's runtime
# must otherwise be the first library loaded.
add_dependencies(qel_computeraddresses_test tav_sock_diag_standin)
tav_add_test_run(qel_computeraddresses_nonetlink_test qel_computeraddresses_test
  ENV "LD_PRELOAD=$<TARGET_FILE:tav_sock_diag_standin>" TAV_SOCK_DIAG=nonetlink
  ARGS --gtest_filter=ComputerAddressesWithoutNetlink.*:InterfaceAddresses.*)
set_property(TEST qel_computeraddresses_nonetlink_test APPEND PROPERTY ENVIRONMENT_MODIFICATION
  "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
