# The live session's frame decoder: a stream of "channel.events" batches of realistic messages
# (the test server's demo seed), against msgpack-cxx's generic unpacker on the same bytes.
add_executable(frames_bench ${CMAKE_CURRENT_LIST_DIR}/frames_bench.cpp)
target_include_directories(frames_bench PRIVATE ${MSGPACK_CXX_INCLUDE})
target_compile_definitions(frames_bench PRIVATE MSGPACK_NO_BOOST
                                                TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(frames_bench PRIVATE tressavo_core_protocol benchmark::benchmark)
