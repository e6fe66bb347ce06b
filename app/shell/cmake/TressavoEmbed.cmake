# tressavo_embed_folder(<library> DIR <folder> NAME <identifier> [POLICY] [DEPENDS <targets...>])
#
# A static library holding every file of <folder> (and its .policy) in the program image, with
#   std::span<const platform::WebFile> tressavo::app::shell::embedded::<NAME>_files();
#   std::string_view tressavo::app::shell::embedded::<NAME>_policy();
# POLICY: the folder must hold .policy (a page). The folder is read at build time (it may be made by another target), on every build; the
# generated source only changes when a file does.
# Cached, so a folder outside app/shell (the benches) can embed a page too.
set(TRESSAVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake CACHE INTERNAL "the embedding script")
function(tressavo_embed_folder library)
  cmake_parse_arguments(E "POLICY" "DIR;NAME" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_embedded.cpp)
  add_custom_target(${library}_scan
    COMMAND ${CMAKE_COMMAND} -DDIR=${E_DIR} -DOUT=${out} -DNAME=${E_NAME} -DPOLICY=${E_POLICY} -P ${TRESSAVO_EMBED_SCRIPT}
    BYPRODUCTS ${out}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  if(E_DEPENDS)
    add_dependencies(${library}_scan ${E_DEPENDS})
  endif()
  add_library(${library} STATIC ${out})
  add_dependencies(${library} ${library}_scan)
  target_link_libraries(${library} PUBLIC tressavo_app_platform)
endfunction()
