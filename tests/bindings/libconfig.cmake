# Fixture configuration libraries: "alpha" and "beta" are alike but for their
# name in the journal; "partial" lacks getClientConfig.
function(add_config_fixture name)
  add_library(config_fixture_${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/config_fixture.cpp)
  target_compile_definitions(config_fixture_${name} PRIVATE FIXTURE_NAME="${name}" ${ARGN})
  target_include_directories(config_fixture_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  tav_loadable_library(config_fixture_${name})
  add_dependencies(bindings_libconfig_test config_fixture_${name})
endfunction()
add_config_fixture(alpha)
add_config_fixture(beta)
add_config_fixture(partial WITHOUT_GET_CLIENT)
target_compile_definitions(bindings_libconfig_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:config_fixture_alpha>/")
