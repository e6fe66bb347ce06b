# The message record as the store and the live session carry it (two attachments, three
# reactions): typed MessagePack decode against msgpack-cxx's generic unpacker on the same bytes.
add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
# The sample message is the one the model's tests read.
target_include_directories(records_bench PRIVATE ${MSGPACK_CXX_INCLUDE}
                                                 ${PROJECT_SOURCE_DIR}/tressavo-client-core/model/tests)
target_compile_definitions(records_bench PRIVATE MSGPACK_NO_BOOST)
target_link_libraries(records_bench PRIVATE tressavo_core_model benchmark::benchmark)
