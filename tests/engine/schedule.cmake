# The schedules follow the local zone: one run per fixed zone (POSIX zone
# strings, no zone database needed), each running the suite of its zone.
tav_add_gtest(engine_schedule_zones SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedule_zones.cpp LIBS engine NO_TEST)
add_dependencies(engine_schedule_zones config device telva)
tav_add_test_run(engine_schedule_minus3 engine_schedule_zones ENV TZ=<-03>3 ARGS --gtest_filter=AnyZone*:*.AnyZone*:Minus3*:*.Minus3*)
tav_add_test_run(engine_schedule_cet engine_schedule_zones ENV TZ=CET-1CEST,M3.5.0,M10.5.0/3
                 ARGS --gtest_filter=AnyZone*:*.AnyZone*:Cet*:*.Cet*)
set_tests_properties(engine_schedule_minus3 engine_schedule_cet PROPERTIES LABELS system)
