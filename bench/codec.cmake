# The wire codec: typed MessagePack decode and encode of a 17-field message record, against
# msgpack-cxx's generic unpacker (msgpack::unpack into an object_handle) on the same bytes.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp)
target_include_directories(codec_bench PRIVATE ${MSGPACK_CXX_INCLUDE})
target_compile_definitions(codec_bench PRIVATE MSGPACK_NO_BOOST)
target_link_libraries(codec_bench PRIVATE tressavo_core_model benchmark::benchmark)
