# The local store: one batch of 10,000 messages with their full-text rows, a 200-message page
# and a full-text search over 100,000 messages, each against plain prepared SQL on the same
# tables in the same run.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE tressavo_core_store benchmark::benchmark)
