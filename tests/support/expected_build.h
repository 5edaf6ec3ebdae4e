// The build of the client libraries a test program is meant to link
// ("plug-in" or "renderer"), for test sources that are compiled once and
// linked into one program per build. Each such program compiles
// expected_build.cpp itself with ZT_EXPECTED_BUILD set.
#pragma once

#include <cstring>

namespace zt_test {

const char* expectedBuildName();
inline bool expectRendererBuild() { return std::strcmp(expectedBuildName(), "renderer") == 0; }

}  // namespace zt_test
