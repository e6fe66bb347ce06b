# tressavo_module(<target> DEPS <libs...> [PURE] [TEST_DEPS <libs...>])
#
# Lays out one component folder the same way everywhere:
#   include/  public headers      src/*.cpp  the library      tests/*.cpp  one gtest program
#   tests/threads/*.cpp  the tests whose work crosses threads: a program of their own, labelled
#   `threads` where the others are `unit`; the ThreadSanitizer configuration builds and runs only
#   these, every other configuration runs them with the unit tests
# PURE marks a module without sockets, files or threads; only PURE modules are built in the
# fuzz configuration (clang with libFuzzer and sanitizers), which builds only the decoders.

# Test programs are most of the compile time, and most of that is optimising gtest and codec
# template code that runs once. TRESSAVO_TEST_COMPILE_OPTIONS (e.g. -O1) is appended to their
# compile lines only; the libraries they link keep the build type's optimisation.
set(TRESSAVO_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test programs only")

# Most of a test file's compile time is parsing the same headers (gtest, Asio, the codec) and
# emitting the same template code again, so test programs are compiled in unity batches: each
# batch of TRESSAVO_UNITY_BATCH sources is one translation unit, which does that work once.
# Test files in one batch share their anonymous namespace, so a file's helpers must not take a
# name that another test file of its program, or a helper namespace it uses, already has.
# Libraries are batched the same way (TRESSAVO_LIBRARY_UNITY_BATCH): each of their files
# instantiates and optimises the same records, variants and JSON code again, and a batch does it
# once, which takes about 40% off their build. Only the dev preset builds one unit per file, so
# that an edit recompiles one file and a missing include shows where it is missing. Every
# library and test program of up to 32 files is one unit: against batches of 16, that takes a
# quarter off the five that are larger than 16 files (the engine's and the manager's libraries
# and tests, the model's tests), since the same readers and variants are compiled once per unit.
set(TRESSAVO_UNITY_BATCH 32 CACHE STRING "Sources per unity batch of a test program (0: one unit per file)")
set(TRESSAVO_LIBRARY_UNITY_BATCH 32 CACHE STRING "Sources per unity batch of a library (0: one unit per file)")

function(tressavo_library_unity target)
  if(TRESSAVO_LIBRARY_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TRESSAVO_LIBRARY_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # A source included into a batch counts as a header to g++, which then warns about every
      # coroutine frame that holds a type from the file's anonymous namespace.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(tressavo_test_program target)
  if(TRESSAVO_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TRESSAVO_UNITY_BATCH})
  endif()
  if(TRESSAVO_TEST_COMPILE_OPTIONS)
    separate_arguments(opts UNIX_COMMAND "${TRESSAVO_TEST_COMPILE_OPTIONS}")
    target_compile_options(${target} PRIVATE ${opts})
  endif()
endfunction()

# Under the sanitizers a test process spends much of its life starting and stopping (loading the
# sanitizers' data, the leak check over it at exit), so with TRESSAVO_TEST_SHARDS=N each test
# program runs as N processes, each one gtest shard of its tests, instead of one process per test.
set(TRESSAVO_TEST_SHARDS 0 CACHE STRING "Run each unit test program as this many gtest shards (0: one process per test)")
# A program's tests carry one label: `unit`, or the one given (`threads`). (One label, since the
# properties of discovered tests cannot hold a list.)
function(tressavo_register_tests program)
  set(label unit)
  if(ARGN)
    set(label ${ARGN})
  endif()
  if(TRESSAVO_TEST_SHARDS GREATER 0)
    math(EXPR last "${TRESSAVO_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${program}_shard_${i} COMMAND ${program})
      set_tests_properties(${program}_shard_${i} PROPERTIES LABELS ${label}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${TRESSAVO_TEST_SHARDS};GTEST_SHARD_INDEX=${i}")
    endforeach()
  else()
    gtest_discover_tests(${program} NO_PRETTY_VALUES PROPERTIES LABELS ${label}
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# What the fuzzed code is compiled with, in the pure modules and the fuzz targets alike:
# libFuzzer's coverage hooks, and -O1, for four to six times the runs -O0 gives in the fuzzers'
# bounded time.
set(TRESSAVO_FUZZ_COMPILE_OPTIONS -fsanitize=fuzzer-no-link -O1)

function(tressavo_module target)
  cmake_parse_arguments(M "PURE" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    tressavo_library_unity(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
  if(M_PURE)
    set_property(GLOBAL APPEND PROPERTY TRESSAVO_PURE_LIBS ${target})
    # The fuzz targets link these: their code reports coverage to libFuzzer. The same objects
    # serve the unit tests, where the hooks cost little.
    if(TRESSAVO_FUZZ AND srcs)
      target_compile_options(${target} PRIVATE ${TRESSAVO_FUZZ_COMPILE_OPTIONS})
    endif()
  endif()
  if(NOT TRESSAVO_UNIT_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    tressavo_module_tests(${target} ${target}_tests "${tests}" "${M_TEST_DEPS}")
  endif()
  file(GLOB thread_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/threads/*.cpp)
  if(thread_tests)
    tressavo_module_tests(${target} ${target}_thread_tests "${thread_tests}" "${M_TEST_DEPS}" threads)
    # The one target the ThreadSanitizer configuration builds (see the top-level CMakeLists.txt).
    set_property(GLOBAL APPEND PROPERTY TRESSAVO_THREAD_TEST_PROGRAMS ${target}_thread_tests)
    target_include_directories(${target}_thread_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
endfunction()

# One gtest program of a module; an extra argument is its tests' label in place of `unit`.
function(tressavo_module_tests target program sources test_deps)
  add_executable(${program} ${sources})
  tressavo_test_program(${program})
  target_link_libraries(${program} PRIVATE ${target} ${test_deps} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${program} PRIVATE
    TRESSAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRESSAVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tressavo_register_tests(${program} ${ARGN})
endfunction()
