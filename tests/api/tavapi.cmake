# The interface in process, on copies of config.so and client.so run against
# the REST stub, and on the fixture client library whose answers a test picks.
add_dependencies(api_tavapi_test config client client_fixture)
target_compile_definitions(api_tavapi_test PRIVATE
  CONFIG_LIBRARY="$<TARGET_FILE:config>"
  CLIENT_LIBRARY="$<TARGET_FILE:client>"
  CLIENT_FIXTURE="$<TARGET_FILE:client_fixture>")

# libtavapi exports its ten functions and its error variable, nothing else.
tav_check_exports(tavapi Start Stop GetDevice ManualShutdown CancelCounterShutdown ChangeColor
                  BatteryFullDischarge GetStatus GetTarvelloVersion GetTarvelloLastError global_last_error)

# The public header is plain C99 that compiles without a warning.
add_test(NAME api_header_c99
         COMMAND ${CMAKE_C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror -Wstrict-prototypes
                 -fsyntax-only -x c ${PROJECT_SOURCE_DIR}/api/tavapi.h)
