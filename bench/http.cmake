# The shared HTTP client: sequential small GETs over one kept-alive connection, against the
# curl command-line tool making the same requests in one process.
add_executable(http_bench ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
target_link_libraries(http_bench PRIVATE velmora_account_http benchmark::benchmark)
