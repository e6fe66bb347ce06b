# Writes a C++ file that places every file of DIR in the program image with the assembler's
# .incbin and lists them with their paths; DIR/.policy becomes the Content-Security-Policy text.
# Each file's hash is written beside it, so the source changes (and ccache misses) exactly when a
# file does. The output is replaced only when it changes. Run with cmake -P:
#   -DDIR=<folder> -DOUT=<file.cpp> -DNAME=<c identifier> [-DPOLICY=ON: the folder must have one]
if(NOT IS_DIRECTORY "${DIR}")
  message(FATAL_ERROR "embed: ${DIR} is not a folder")
endif()
set(policy_file "${DIR}/.policy")
if(NOT EXISTS "${policy_file}")
  if(POLICY)
    message(FATAL_ERROR "embed: ${DIR}/.policy is missing (the Content-Security-Policy on one line)")
  endif()
  set(policy_file "${CMAKE_CURRENT_LIST_DIR}/empty.policy")
endif()
file(GLOB_RECURSE files RELATIVE "${DIR}" LIST_DIRECTORIES false "${DIR}/*")
list(SORT files)
set(SYM "tressavo_embed_${NAME}")
set(asm "")
set(table "")
set(decls "")
set(i 0)
foreach(f ${files})
  if(f MATCHES "(^|/)\\.")
    continue()
  endif()
  if(f MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "embed: unsupported file name ${f}")
  endif()
  file(SHA256 "${DIR}/${f}" hash)
  string(APPEND asm "    .globl ${SYM}_${i}\n    .hidden ${SYM}_${i}\n    .balign 16\n${SYM}_${i}:\n")
  string(APPEND asm "    .incbin \"${DIR}/${f}\"  /* ${hash} */\n    .globl ${SYM}_${i}_end\n    .hidden ${SYM}_${i}_end\n${SYM}_${i}_end:\n")
  string(APPEND decls "extern \"C\" const std::uint8_t ${SYM}_${i}[];\nextern \"C\" const std::uint8_t ${SYM}_${i}_end[];\n")
  string(APPEND table "      {\"${f}\", {${SYM}_${i}, static_cast<std::size_t>(${SYM}_${i}_end - ${SYM}_${i})}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(SHA256 "${policy_file}" policy_hash)
string(APPEND asm "    .globl ${SYM}_policy\n    .hidden ${SYM}_policy\n${SYM}_policy:\n")
string(APPEND asm "    .incbin \"${policy_file}\"  /* ${policy_hash} */\n    .globl ${SYM}_policy_end\n    .hidden ${SYM}_policy_end\n${SYM}_policy_end:\n")
string(APPEND decls "extern \"C\" const char ${SYM}_policy[];\nextern \"C\" const char ${SYM}_policy_end[];\n")

set(text "// Generated from ${DIR}; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include \"tressavo/app/platform/app.hpp\"

asm(R\"EMBED(
    .section .rodata.${NAME},\"a\"
${asm}    .previous
)EMBED\");

${decls}
namespace tressavo::app::shell::embedded {

std::span<const platform::WebFile> ${NAME}_files() {
  static const platform::WebFile files[] = {
${table}      {\"\", {}},
  };
  return std::span<const platform::WebFile>(files, std::size(files) - 1);
}

std::string_view ${NAME}_policy() {
  std::string_view text(${SYM}_policy, static_cast<std::size_t>(${SYM}_policy_end - ${SYM}_policy));
  while (!text.empty() && (text.back() == '\\n' || text.back() == '\\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace tressavo::app::shell::embedded
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
