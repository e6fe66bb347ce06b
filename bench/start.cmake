# Core start with twenty stored accounts of 10,000 messages each: from starting the manager to
# the account list with unread totals, against opening the same twenty databases with raw
# SQLite and reading each one's channel rows; and the resident memory of the open core. A
# plain program: the fixture is built once and the two figures alternate.
add_executable(start_bench ${CMAKE_CURRENT_LIST_DIR}/start_bench.cpp)
target_link_libraries(start_bench PRIVATE tressavo_core_manager SQLite::SQLite3)
