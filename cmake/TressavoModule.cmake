# tressavo_module(<target> DEPS <libs...> [PURE] [TEST_DEPS <libs...>])
#
# Lays out one component folder the same way everywhere:
#   include/  public headers      src/*.cpp  the library      tests/*.cpp  one gtest program
# PURE marks a module without sockets, files or threads; only PURE modules are built in the
# fuzz configuration (clang with libFuzzer and sanitizers), which builds only the decoders.

# Test programs are most of the compile time, and most of that is optimising gtest and codec
# template code that runs once. TRESSAVO_TEST_COMPILE_OPTIONS (e.g. -O1) is appended to their
# compile lines only; the libraries they link keep the build type's optimisation.
set(TRESSAVO_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test programs only")
function(tressavo_test_program target)
  if(TRESSAVO_TEST_COMPILE_OPTIONS)
    separate_arguments(opts UNIX_COMMAND "${TRESSAVO_TEST_COMPILE_OPTIONS}")
    target_compile_options(${target} PRIVATE ${opts})
  endif()
endfunction()

function(tressavo_module target)
  cmake_parse_arguments(M "PURE" "" "DEPS;TEST_DEPS" ${ARGN})
  if(TRESSAVO_FUZZ AND NOT M_PURE)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(M_PURE)
    set_property(GLOBAL APPEND PROPERTY TRESSAVO_PURE_LIBS ${target})
  endif()
  if(TRESSAVO_FUZZ)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    tressavo_test_program(${target}_tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE
      TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRESSAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target}_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
