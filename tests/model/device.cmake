# Text and JSON forms print local time: pin the zone.
set_tests_properties(model_device_test PROPERTIES ENVIRONMENT TZ=UTC0)
