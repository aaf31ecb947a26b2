# Shared compile settings and the helpers every module uses.

add_library(korva_warnings INTERFACE)
target_compile_options(korva_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)

if(KORVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The lock-order check (engine/base/lock_ranks.h): every ranked lock taken
# is checked against the engine's one lock order, and an inversion stops the
# program. On wherever the tests are built, so that the suite proves the
# order; off in the release, demo and benchmark builds, which carry none of it.
option(KORVA_LOCK_RANKS "Check the engine's lock order on every ranked lock taken" ${KORVA_BUILD_TESTS})
if(KORVA_LOCK_RANKS)
  add_compile_definitions(KORVA_LOCK_RANKS)
endif()

if(KORVA_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Everything a fuzzer links is instrumented for coverage and checked by ASan;
  # undefined behaviour stops the run like any other finding. With the tests
  # in the same build (`./korva test`), the test programs link these very
  # objects: the coverage hooks cost them little, and one compile serves both.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(korva_fuzzers)
elseif(KORVA_BUILD_FUZZ)
  message(WARNING "KORVA_BUILD_FUZZ needs clang (libFuzzer); no fuzz targets are built")
endif()

# Test-program sources only (the libraries they test keep the build's flags).
# `./korva test` compiles them at -O0 without the fuzzers' coverage: they are
# most of its compile time, and optimising them bought nothing the optimised
# libraries under test do not already show.
set(KORVA_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options for test-program sources")
# GoogleTest's headers precompiled once for all test programs, and the
# standard library's for each larger library (`./korva test` turns it on; off
# by default, as ccache caches precompiled-header compiles only with extra
# settings). One GoogleTest header serves every program: built per program it
# cost more than it saved, most programs being one or two files.
option(KORVA_TEST_PCH "Precompile GoogleTest's headers for the test programs and the standard library's for the libraries" OFF)
if(KORVA_TEST_PCH AND KORVA_BUILD_TESTS AND NOT TARGET korva_test_pch)
  # A program, not a library, so that the header is compiled for programs
  # (position-independent executables) as its users are.
  file(WRITE ${CMAKE_BINARY_DIR}/korva_test_pch.cpp
       "// holds the test programs' shared precompiled header\nint main() { return 0; }\n")
  add_executable(korva_test_pch ${CMAKE_BINARY_DIR}/korva_test_pch.cpp)
  target_link_libraries(korva_test_pch PRIVATE GTest::gmock GTest::gtest korva_warnings)
  if(KORVA_TEST_COMPILE_OPTIONS)
    target_compile_options(korva_test_pch PRIVATE ${KORVA_TEST_COMPILE_OPTIONS})
  endif()
  target_precompile_headers(korva_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>"
                            "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h>>")
endif()

# The leak checker's settings for every test run. It does not follow
# __tls_get_addr: clang 14's runtime guesses the bounds of a thread's dynamic
# TLS block by reading the 16 bytes before it as a glibc header whenever the
# block starts 16 bytes into a page. A block glibc took from the heap there
# (Mesa's drivers have one) gives it an allocator chunk header instead, and
# the check at exit scans from a small garbage address and dies ("Tracer
# caught signal 11"), now and then in a program that draws.
# Stacks, static TLS, globals and the heap are scanned all the same.
set(KORVA_TEST_LSAN_OPTIONS "suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:intercept_tls_get_addr=0")

# korva_add_test(<name> LABEL <label> SOURCES ... LIBS ... [TIMEOUT <s>]
#                [SHARDS <part>=<gtest filter> ...] [MEMORY_HOME])
# One test program per module, registered with CTest under the module's label.
# Each test runs with its own KORVA_HOME so no two tests share files.
# SHARDS registers parts of a program that take long (every file operation
# of a route failed in turn, say) as tests of their own, "<name>.<part>", so
# that CTest runs them beside the rest; "<name>" itself runs everything else.
# MEMORY_HOME puts the homes in memory (/dev/shm, where there is one): for
# programs that sync files thousands of times to check what a failure at
# each step leaves, where the disk's own sync proves nothing (a power cut is
# modelled by the file-faults seam) and only costs time.
function(korva_add_test name)
  cmake_parse_arguments(T "MEMORY_HOME" "LABEL;TIMEOUT" "SOURCES;LIBS;SHARDS" ${ARGN})
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main korva_warnings)
  if(KORVA_TEST_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${KORVA_TEST_COMPILE_OPTIONS})
  endif()
  if(KORVA_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM korva_test_pch)
  endif()
  # The time-out only guards against a hang. The map engine's programs hold
  # well over a hundred tests against loopback peers and take minutes on a
  # busy machine; 300 s cut a healthy run short there.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set(homes ${CMAKE_BINARY_DIR}/test-home)
  if(T_MEMORY_HOME AND IS_DIRECTORY /dev/shm)
    # One folder a build tree, so that two trees' runs never meet.
    string(MD5 tree "${CMAKE_BINARY_DIR}")
    set(homes /dev/shm/korva-test-home-${tree})
  endif()
  set(rest "")
  foreach(shard ${T_SHARDS})
    string(FIND "${shard}" "=" at)
    string(SUBSTRING "${shard}" 0 ${at} part)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${shard}" ${from} -1 filter)
    _korva_register_test(${name}.${part} ${name} "${T_LABEL}" ${T_TIMEOUT} ${homes}
                         --gtest_filter=${filter})
    string(REPLACE ":" ";" patterns "${filter}")
    foreach(pattern ${patterns})
      if(rest STREQUAL "")
        set(rest "-${pattern}")
      else()
        set(rest "${rest}:${pattern}")
      endif()
    endforeach()
  endforeach()
  if(rest STREQUAL "")
    _korva_register_test(${name} ${name} "${T_LABEL}" ${T_TIMEOUT} ${homes})
  else()
    _korva_register_test(${name} ${name} "${T_LABEL}" ${T_TIMEOUT} ${homes}
                         --gtest_filter=${rest})
  endif()
endfunction()

# One CTest test `test` running `program` with `args`, from an empty home of
# its own in `homes`: files a failed or earlier run left behind (stores,
# pending points, delivery marks) would change what it sees.
function(_korva_register_test test program label timeout homes)
  set(home ${homes}/${test})
  add_test(NAME ${test}.clean-home COMMAND ${CMAKE_COMMAND} -E rm -rf ${home})
  set_tests_properties(${test}.clean-home PROPERTIES LABELS "${label}" FIXTURES_SETUP ${test}.home)
  add_test(NAME ${test} COMMAND ${program} ${ARGN})
  set_tests_properties(${test} PROPERTIES
    LABELS "${label}"
    TIMEOUT ${timeout}
    FIXTURES_REQUIRED ${test}.home
    ENVIRONMENT "KORVA_HOME=${home};KORVA_SOURCE_DIR=${CMAKE_SOURCE_DIR};LSAN_OPTIONS=${KORVA_TEST_LSAN_OPTIONS}")
endfunction()

# korva_add_fuzzer(<name> SOURCES ... LIBS ... SECONDS <n>
#                  [SEED_WRITER <program target>] [SEEDS <dir>])
# Built only with clang (libFuzzer), in the sanitizer build of the tests;
# `./korva test` runs each for a few seconds, `./korva fuzz <name> <seconds>`
# for longer. Seeds give a short run a
# start past the header checks. A seed writer is run with a folder argument
# before the fuzzer and fills it with inputs made by our own encoders; that
# folder, in the build tree, is the corpus the run reads and grows. SEEDS names
# committed, hand-written inputs, read but never written.
function(korva_add_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS;LABEL;SEED_WRITER;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVA_BUILD_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(korva_fuzzers ${name})
  set(corpus)
  if(F_SEED_WRITER OR F_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  endif()
  if(F_SEED_WRITER)
    add_dependencies(korva_fuzzers ${F_SEED_WRITER})
    add_test(NAME ${name}.seeds COMMAND ${F_SEED_WRITER} ${corpus})
    set_tests_properties(${name}.seeds PROPERTIES LABELS "fuzz;${F_LABEL}" FIXTURES_SETUP ${name}.seeds)
  endif()
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -create_missing_dirs=1
           ${corpus} ${F_SEEDS})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz;${F_LABEL}" TIMEOUT 120)
  if(F_SEED_WRITER)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name}.seeds)
  endif()
endfunction()

# korva_add_benchmark(<name> SOURCES ... LIBS ...)
# Run by `./korva bench` (optimised build), the only build that has them.
function(korva_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVA_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark korva_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# korva_add_subdirectories(<dir>...): add each listed folder that exists.
function(korva_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# The standard library's headers precompiled for each library of `dir` and
# below with at least six C++ sources (a header built for fewer costs more
# than it saves), when KORVA_TEST_PCH is on. Each library builds its own, as
# a precompiled header must be compiled with its user's flags. No source
# defines a macro before its first include, so taking these headers first
# changes nothing they see.
function(korva_precompile_library_headers dir)
  if(NOT KORVA_TEST_PCH)
    return()
  endif()
  set(headers "")
  foreach(header algorithm atomic chrono condition_variable cstdint cstring deque filesystem
                 fstream functional map memory mutex optional set sstream string string_view
                 thread unordered_map utility vector)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count GREATER_EQUAL 6)
      target_precompile_headers(${target} PRIVATE ${headers})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    korva_precompile_library_headers(${subdir})
  endforeach()
endfunction()
