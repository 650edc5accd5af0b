# Date and time depend on the local zone: one run per fixed zone (POSIX zone
# strings, no zone database needed), each running the suite of its zone.
tav_add_gtest(qel_datetime_zones SOURCES ${CMAKE_CURRENT_LIST_DIR}/datetime_zones.cpp LIBS qel NO_TEST)
tav_add_test_run(qel_datetime_utc qel_datetime_zones ENV TZ=UTC0 ARGS --gtest_filter=AnyZone.*:Utc.*)
tav_add_test_run(qel_datetime_minus3 qel_datetime_zones ENV TZ=<-03>3 ARGS --gtest_filter=AnyZone.*:Minus3.*)
tav_add_test_run(qel_datetime_dst qel_datetime_zones ENV TZ=CET-1CEST,M3.5.0,M10.5.0/3 ARGS --gtest_filter=AnyZone.*:Cet.*)
tav_add_test_run(qel_datetime_india qel_datetime_zones ENV TZ=<+0530>-5:30 ARGS --gtest_filter=AnyZone.*:India.*)
