# Fixture configuration libraries: "alpha" and "beta" are alike but for their
# name in the journal; "partial" lacks getClientConfig.
add_binding_fixture(bindings_libconfig_test config_fixture_alpha config_fixture NAME alpha)
add_binding_fixture(bindings_libconfig_test config_fixture_beta config_fixture NAME beta)
add_binding_fixture(bindings_libconfig_test config_fixture_partial config_fixture NAME partial
                    HIDE getClientConfig)
target_compile_definitions(bindings_libconfig_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:config_fixture_alpha>/")
