# Tests are GoogleTest programs. On this machine they link Debian's prebuilt
# GoogleTest; the board's build compiles GoogleTest from Debian's sources once
# per build tree, so the same tests run there under qemu-ppc through
# CMAKE_CROSSCOMPILING_EMULATOR.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  if(NOT TARGET gtest)
    set(ZT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    add_subdirectory(${ZT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
  # GoogleTest 1.11 and later define the GTest:: names themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED CONFIG)
endif()
include(GoogleTest)

# The test streams that tests/media makes with Debian's ffmpeg, cached in the
# build tree (target zt_media).
set(ZT_MEDIA_DIR ${CMAKE_BINARY_DIR}/media)

# One precompiled header for every test program: the test framework and the
# standard headers all of them include. Each test reuses its artifact, so the
# anchor is a program too (compiled as position-independent executable code,
# like the tests).
add_executable(zt_test_pch ${CMAKE_SOURCE_DIR}/tests/support/pch_anchor.cpp)
set_target_properties(zt_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
target_link_libraries(zt_test_pch PRIVATE GTest::gtest GTest::gmock)
target_precompile_headers(zt_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <chrono> <cstdint> <cstring> <functional> <map> <memory> <string> <thread> <vector>)

# Test sources are compiled in batches (unity builds): most of a test's
# compile time goes into the code of the templates it instantiates, which a
# batch generates once for all its sources. Helpers in unnamed namespaces
# must therefore be unique within a test program.
option(ZT_UNITY_TESTS "Compile each test program's sources in batches" ON)
set(ZT_UNITY_BATCH 8 CACHE STRING "Sources per batch of a test program")

# zt_add_gtest(<name> LABEL <area> SOURCES ... [LIBS ...] [MAIN <lib>] [TIMEOUT s]
#              [PROGRAMS target...] [DATA media])
# One test program; each of its cases becomes a CTest test labelled <area>.
# MAIN names a library that supplies main() (for example the IPC-namespace
# main of the recorder side); gtest_main otherwise.
# PROGRAMS: programs of the build the tests run; each is built first and
# its path is ZT_PROGRAM_<NAME> (the target name in capitals, other
# characters as '_'). Run them through tests/support/child_process.h, which
# goes through the board's emulator (ZT_TEST_EMULATOR) in a cross build.
# DATA media: the cached test streams, built first, in ZT_MEDIA_DIR.
function(zt_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;MAIN;TIMEOUT" "SOURCES;LIBS;PROGRAMS;DATA" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "zt_add_gtest(${name}): every test program needs a LABEL")
  endif()
  if(NOT T_MAIN)
    set(T_MAIN GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} zt_testsupport GTest::gtest GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM zt_test_pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    UNITY_BUILD ${ZT_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${ZT_UNITY_BATCH})
  foreach(program IN LISTS T_PROGRAMS)
    string(TOUPPER "${program}" macro)
    string(MAKE_C_IDENTIFIER "${macro}" macro)
    target_compile_definitions(${name} PRIVATE "ZT_PROGRAM_${macro}=\"$<TARGET_FILE:${program}>\"")
    add_dependencies(${name} ${program})
  endforeach()
  foreach(data IN LISTS T_DATA)
    if(data STREQUAL "media")
      target_compile_definitions(${name} PRIVATE "ZT_MEDIA_DIR=\"${ZT_MEDIA_DIR}\"")
      add_dependencies(${name} zt_media)
    else()
      message(FATAL_ERROR "zt_add_gtest(${name}): unknown DATA '${data}'")
    endif()
  endforeach()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# zt_add_build_gtests(<name> LABEL <area> SOURCES ... PLUGIN_LIBS ... RENDERER_LIBS ...
#                     [MAIN <lib>] [TIMEOUT s])
# Tests of what differs between the two builds of the client libraries
# (ztapi/ztutils/build_flavour.h). The sources are compiled once, against the
# headers both builds share, and linked into two programs: <name> over the
# plug-ins' build (PLUGIN_LIBS) and <name>_renderer over the renderer's
# (RENDERER_LIBS). tests/support/expected_build.h tells a case which build
# its program links, so it can pick that build's column of a table.
function(zt_add_build_gtests name)
  cmake_parse_arguments(T "" "LABEL;MAIN;TIMEOUT" "SOURCES;PLUGIN_LIBS;RENDERER_LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${T_SOURCES})
  target_link_libraries(${name}_objects PRIVATE ${T_PLUGIN_LIBS} zt_testsupport GTest::gtest GTest::gmock)
  set(extra)
  if(T_MAIN)
    list(APPEND extra MAIN ${T_MAIN})
  endif()
  if(T_TIMEOUT)
    list(APPEND extra TIMEOUT ${T_TIMEOUT})
  endif()
  foreach(build IN ITEMS plugin renderer)
    if(build STREQUAL "renderer")
      set(program ${name}_renderer)
      set(libs ${T_RENDERER_LIBS})
      set(expected "renderer")
    else()
      set(program ${name})
      set(libs ${T_PLUGIN_LIBS})
      set(expected "plug-in")
    endif()
    zt_add_gtest(${program} LABEL ${T_LABEL}
      SOURCES $<TARGET_OBJECTS:${name}_objects> ${CMAKE_SOURCE_DIR}/tests/support/expected_build.cpp
      LIBS ${libs} ${extra})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/expected_build.cpp
      TARGET_DIRECTORY ${program} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    target_compile_definitions(${program} PRIVATE ZT_EXPECTED_BUILD="${expected}")
  endforeach()
endfunction()
