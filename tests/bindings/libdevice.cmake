# Fixture driver libraries: "alpha" and "beta" are alike but for their name in
# the journal; "partial" lacks setSchedule.
add_binding_fixture(bindings_libdevice_test device_fixture_alpha device_fixture NAME alpha)
add_binding_fixture(bindings_libdevice_test device_fixture_beta device_fixture NAME beta)
add_binding_fixture(bindings_libdevice_test device_fixture_partial device_fixture NAME partial
                    HIDE setSchedule)
target_compile_definitions(bindings_libdevice_test PRIVATE
  FIXTURE_DIR="$<TARGET_FILE_DIR:device_fixture_alpha>/")
