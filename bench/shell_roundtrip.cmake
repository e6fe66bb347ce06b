# A sync command's round trip through the desktop program's bridge and dispatcher against a bare
# WebKitGTK script message echo: shell_roundtrip_app is the program's start-up, framework and
# dispatcher with the bench's page (roundtrip_page/), shell_bare_view the reference (from
# shell_start.cmake), both run under Xvfb by the bench.
if(TARGET tressavo)
  tressavo_embed_folder(bench_roundtrip_page DIR ${CMAKE_CURRENT_LIST_DIR}/roundtrip_page NAME rtpage POLICY)
  add_executable(shell_roundtrip_app ${CMAKE_CURRENT_LIST_DIR}/shell_roundtrip_app.cpp)
  target_link_libraries(shell_roundtrip_app PRIVATE tressavo_app_shell bench_roundtrip_page
    tressavo_app_assets nlohmann_json::nlohmann_json)
  add_executable(shell_roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/shell_roundtrip_bench.cpp)
  target_compile_definitions(shell_roundtrip_bench PRIVATE
    ROUNDTRIP_APP_BIN="$<TARGET_FILE:shell_roundtrip_app>" BARE_BIN="$<TARGET_FILE:shell_bare_view>")
  add_dependencies(shell_roundtrip_bench shell_roundtrip_app shell_bare_view)
endif()
