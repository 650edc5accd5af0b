# A library the loader tests load by path.
add_library(libloader_fixture MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/libloader_fixture.cpp)
tav_loadable_library(libloader_fixture)
add_dependencies(qel_libloader_test libloader_fixture)
target_compile_definitions(qel_libloader_test PRIVATE LIBLOADER_FIXTURE="$<TARGET_FILE:libloader_fixture>")
