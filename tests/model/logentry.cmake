# The text form prints local time: pin the zone.
set_tests_properties(model_logentry_test PROPERTIES ENVIRONMENT TZ=UTC0)
