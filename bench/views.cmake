# Views: a page of 200 chat messages rendered and written as the page's JSON, against
# nlohmann::json building and dumping a document of the same fields and texts; and local search
# over 5 accounts of 100,000 messages against the raw full-text query of the same terms.
add_executable(views_bench ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp)
target_link_libraries(views_bench PRIVATE tressavo_core_views_search benchmark::benchmark)
