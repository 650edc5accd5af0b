# Each loadable library has a logger registry of its own: the tests load one.
add_library(logger_fixture MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/logger_fixture.cpp)
target_link_libraries(logger_fixture PRIVATE qel)
tav_loadable_library(logger_fixture)
add_dependencies(qel_logger_test logger_fixture)
target_compile_definitions(qel_logger_test PRIVATE LOGGER_FIXTURE="$<TARGET_FILE:logger_fixture>")
