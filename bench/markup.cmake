# The markup dialect: parse + plain text of 1 MiB of chat-like text against md4c parsing the
# same text, and the parser on pathological runs at 1, 4 and 16 MiB to show linear growth.
# md4c is found as a plain library: Debian's md4c CMake package also imports md4c-html, whose
# library ships in another package, and fails to load without it.
find_library(MD4C_LIBRARY NAMES md4c)
find_path(MD4C_INCLUDE_DIR md4c.h)
if(MD4C_LIBRARY AND MD4C_INCLUDE_DIR)
  add_executable(markup_bench ${CMAKE_CURRENT_LIST_DIR}/markup_bench.cpp)
  target_include_directories(markup_bench PRIVATE ${MD4C_INCLUDE_DIR})
  target_link_libraries(markup_bench PRIVATE tressavo_common ${MD4C_LIBRARY} benchmark::benchmark)
else()
  message(STATUS "md4c not found (libmd4c-dev): markup_bench is not built")
endif()
