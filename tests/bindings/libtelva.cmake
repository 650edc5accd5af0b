# Fixture engine libraries: "engine" answers every entry point; "noengine"
# gives no engine object; "partial" lacks isRunning.
add_binding_fixture(bindings_libtelva_test telva_fixture_engine telva_fixture)
add_binding_fixture(bindings_libtelva_test telva_fixture_noengine telva_fixture OPEN_GIVES_NULL)
add_binding_fixture(bindings_libtelva_test telva_fixture_partial telva_fixture HIDE isRunning)
target_compile_definitions(bindings_libtelva_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:telva_fixture_engine>/")
