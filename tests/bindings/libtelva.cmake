# Fixture engine libraries: "engine" answers every entry point; "noengine"
# gives no engine object; "partial" lacks isRunning. Each links its own qel
# and model, so its loggers and records are its own.
function(add_telva_fixture name)
  add_library(telva_fixture_${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/telva_fixture.cpp)
  target_compile_definitions(telva_fixture_${name} PRIVATE ${ARGN})
  target_include_directories(telva_fixture_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(telva_fixture_${name} PRIVATE model qel)
  tav_loadable_library(telva_fixture_${name})
  add_dependencies(bindings_libtelva_test telva_fixture_${name})
endfunction()
add_telva_fixture(engine)
add_telva_fixture(noengine OPEN_GIVES_NULL)
add_telva_fixture(partial WITHOUT_IS_RUNNING)
target_compile_definitions(bindings_libtelva_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:telva_fixture_engine>/")
