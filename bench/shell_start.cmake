# The desktop program's start, with five stored accounts of 10,000 messages each, against a bare
# WebKitGTK program showing a one-line page over the same kind of scheme and posting one message
# back: cold start to the first usable screen, the warm re-show to its first frame, and the
# proportional set size of the UI, web and network processes. A plain program that runs both
# under Xvfb and a private session bus.
if(TARGET tressavo)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BARE_VIEW REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
  add_executable(shell_bare_view ${CMAKE_CURRENT_LIST_DIR}/shell_bare_view.cpp)
  target_link_libraries(shell_bare_view PRIVATE PkgConfig::BARE_VIEW)
  target_compile_definitions(shell_bare_view PRIVATE
    ROUNDTRIP_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/roundtrip_page/rt.js")
  # The data folder of five signed-in accounts, built the way the program stores it.
  add_library(bench_stored_accounts STATIC ${CMAKE_CURRENT_LIST_DIR}/stored_accounts.cpp)
  target_link_libraries(bench_stored_accounts PUBLIC tressavo_core_manager nlohmann_json::nlohmann_json)
  add_executable(shell_start_bench ${CMAKE_CURRENT_LIST_DIR}/shell_start_bench.cpp)
  target_link_libraries(shell_start_bench PRIVATE bench_stored_accounts)
  target_compile_definitions(shell_start_bench PRIVATE TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NODE_EXECUTABLE="${NODE_EXECUTABLE}"
    TRESSAVO_BIN="$<TARGET_FILE:tressavo>" BARE_BIN="$<TARGET_FILE:shell_bare_view>")
  add_dependencies(shell_start_bench tressavo shell_bare_view)
endif()
