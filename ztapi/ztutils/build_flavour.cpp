/*
 * Gives the build's name as text, fixed when compiling.
 */
#include "build_flavour.h"
#include "library_build.h"

const char* zt_utils::libraryBuildName() { return zt_build::kRendererBuild ? "renderer" : "plug-in"; }
