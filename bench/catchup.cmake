# Catch-up throughput: the engine applying a channel's "channel.events" pages as the Node test
# server sends them, against decoding the same frames plus writing the same rows alone. Needs the
# test server, so it is built with the integration tests; a plain program with its own rounds.
if(TRESSAVO_INTEGRATION)
  add_executable(catchup_bench ${CMAKE_CURRENT_LIST_DIR}/catchup_bench.cpp)
  target_link_libraries(catchup_bench PRIVATE tressavo_core_engine velmora_account_http
    tressavo_testing tressavo_log)
  target_compile_definitions(catchup_bench PRIVATE
    TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRESSAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
