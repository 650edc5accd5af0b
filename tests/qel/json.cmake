# Date-times are written in local time with the zone's suffix: the suites run
# at UTC, and the zone suite again at three hours west and 5:30 east.
set_tests_properties(qel_json_test PROPERTIES ENVIRONMENT TZ=UTC0)
tav_add_test_run(qel_json_minus3 qel_json_test ENV TZ=<-03>3 ARGS --gtest_filter=JsonZone.*)
tav_add_test_run(qel_json_india qel_json_test ENV TZ=<+0530>-5:30 ARGS --gtest_filter=JsonZone.*)
