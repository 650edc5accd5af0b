# Date kinds print local time: the conversion table is written for UTC.
set_tests_properties(qel_variant_test PROPERTIES ENVIRONMENT TZ=UTC0)
