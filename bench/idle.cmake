# Idle cost of live accounts: twenty session tasks connected to the Node test server with nothing
# happening, against twenty bare one-second Asio timers on the same pool; CPU time per account
# per minute and resident memory per account, printed. A fixed-span measurement, not a loop of
# repetitions, so a plain program.
if(TRESSAVO_INTEGRATION)
  add_executable(idle_bench ${CMAKE_CURRENT_LIST_DIR}/idle_bench.cpp)
  target_link_libraries(idle_bench PRIVATE tressavo_core_engine velmora_account_http
    tressavo_testing tressavo_log)
  target_compile_definitions(idle_bench PRIVATE
    TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRESSAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
