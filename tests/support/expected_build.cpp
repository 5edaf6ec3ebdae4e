/*
 * Returns the build name fixed at compile time by ZT_EXPECTED_BUILD.
 */
#include "expected_build.h"

#ifndef ZT_EXPECTED_BUILD
#error "compile expected_build.cpp with ZT_EXPECTED_BUILD set to the build the program links"
#endif

const char* zt_test::expectedBuildName() { return ZT_EXPECTED_BUILD; }
