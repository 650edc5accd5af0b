# The C99 application: built as application developers build theirs, with
# warnings as errors, and found beside its copy of the library when it runs
# from a staged install directory.
add_executable(tavapi_program ${CMAKE_CURRENT_LIST_DIR}/fixtures/tavapi_program.c)
target_link_libraries(tavapi_program PRIVATE tavapi)
target_compile_options(tavapi_program PRIVATE -pedantic -Wall -Wextra -Werror)
set_target_properties(tavapi_program PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")

# The test stages the build tree with `cmake --install`, so whatever that
# installs is built first.
add_dependencies(api_cprogram_test tavapi_program tavapi config client device)
target_link_libraries(api_cprogram_test PRIVATE qel_http_test_client)
target_compile_definitions(api_cprogram_test PRIVATE
  TAV_BUILD_DIR="${PROJECT_BINARY_DIR}"
  TAV_CMAKE_COMMAND="${CMAKE_COMMAND}"
  C_PROGRAM="$<TARGET_FILE:tavapi_program>")
set_tests_properties(api_cprogram_test PROPERTIES ENVIRONMENT "GTEST_FILTER=OverTheStub.*" LABELS system)

# Against the real service and the simulated UPS, once the service exists.
if(TARGET tavsvc)
  add_dependencies(api_cprogram_test tavsvc)
  if(TARGET telva)
    add_dependencies(api_cprogram_test telva)
  endif()
  tav_add_test_run(api_cprogram_service api_cprogram_test ARGS --gtest_filter=OverTheService.*)
  set_tests_properties(api_cprogram_service PROPERTIES LABELS "system;slow")
endif()
