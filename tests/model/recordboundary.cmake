# The records crossing a library boundary: a loadable fixture library, built
# from the same headers, fills them for the test binary that loads it by path.
add_library(recordfill MODULE ${CMAKE_CURRENT_LIST_DIR}/fixtures/recordfill.cpp)
target_link_libraries(recordfill PRIVATE model)
tav_loadable_library(recordfill)

add_dependencies(model_recordboundary_test recordfill)
target_compile_definitions(model_recordboundary_test PRIVATE
  RECORDFILL_LIBRARY="$<TARGET_FILE:recordfill>")
tav_check_exports(recordfill fillClientConfig fillComputers fillDetectionConfig fillDeviceConfigs
                  fillNotifyConfigs fillTelvaConfig fillTelvaData fillUrls)
