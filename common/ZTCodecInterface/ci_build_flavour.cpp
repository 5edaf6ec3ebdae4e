// The codec-interface library's own answer to which build it is, so that a
// test can tell a codec-interface archive of one build linked over the
// utility archive of the other.
#include "build_flavour.h"
#include "ci_build_flavour.h"

const char* zt_ci::codecInterfaceBuildName() { return zt_build::kRendererBuild ? "renderer" : "plug-in"; }
