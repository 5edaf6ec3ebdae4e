# Tests are GoogleTest programs, built from Debian's googletest sources so
# that the same tests build for this machine and for the board (where they
# run under qemu-ppc through CMAKE_CROSSCOMPILING_EMULATOR).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(NOT TARGET gtest)
  set(ZT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  add_subdirectory(${ZT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
include(GoogleTest)

# zt_add_gtest(<name> LABEL <area> SOURCES ... [LIBS ...] [MAIN <lib>] [TIMEOUT s])
# One test program; each of its cases becomes a CTest test labelled <area>.
# MAIN names a library that supplies main() (for example the IPC-namespace
# main of the recorder side); gtest_main otherwise.
function(zt_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;MAIN;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_MAIN} GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
