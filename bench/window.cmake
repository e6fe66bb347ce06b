# The message page command: a 200-message window of one of 20 accounts of 10,000 messages each,
# per call (store reads, context, rendering, JSON), against the store's page read plus rendering
# and writing the same rows alone, in the same run; with the command's 99th percentile.
add_executable(window_bench ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp)
target_link_libraries(window_bench PRIVATE tressavo_core_views_state tressavo_core_store
  benchmark::benchmark)
