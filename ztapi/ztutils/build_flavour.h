// Which build of the client libraries a source is compiled into.
//
// The renderer module carries its own, newer build of the utility,
// codec-interface and XML libraries; the plug-ins carry the older one. Both
// live in one process at once (each module hides its copy), so the choice is
// made when compiling, never at run time: the libraries' CMake lists compile
// the few sources whose behaviour differs once per build, with
// ZT_RENDERER_BUILD set to 1 for the renderer's, and share the objects of
// everything else between the two builds.
//
// Only those per-build sources may include this header. Each difference is a
// named constant or function near the code it steers (kPaddedLinearSizeExtra,
// threadStaysListedUntilJoined, ...), so that a reader finds every
// difference by looking for kRendererBuild.
#pragma once

#if defined(ZT_SHARED_BETWEEN_BUILDS)
#error "a source shared between the two builds cannot depend on which build it is in"
#endif

#if !defined(ZT_RENDERER_BUILD)
#define ZT_RENDERER_BUILD 0
#endif

namespace zt_build {

inline constexpr bool kRendererBuild = ZT_RENDERER_BUILD != 0;

}  // namespace zt_build
