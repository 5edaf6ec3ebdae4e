/*
 * Each answer is a constant that kRendererBuild fixes when this source is compiled. Nothing here
 * holds state, so the answers can be asked for at any time, in any order and without a lock.
 */
#include "log_build.h"

#include "JLog.h"
#include "build_flavour.h"
#include "jerror.h"

namespace zt_utils {
namespace logbuild {

namespace {
constexpr bool kThreadedEndpoints = zt_build::kRendererBuild;
}  // namespace

bool endpointsRunThreads() { return kThreadedEndpoints; }

bool configuresUnlocked() { return kThreadedEndpoints; }

bool reportsCaughtErrors() { return !zt_build::kRendererBuild; }

// Takes ownership of e. The report has to come before the delete, and the caller must not touch e
// afterwards in either build.
void caughtInside(JError* e, const char* file, int line) {
    if (reportsCaughtErrors()) JLog::logCaught(e, file, line);
    delete e;
}

bool countsFailedLines() { return zt_build::kRendererBuild; }

bool pacesReopening() { return !zt_build::kRendererBuild; }

int inputRetryDelayMs() { return zt_build::kRendererBuild ? 5000 : 1000; }

bool announcesReload() { return zt_build::kRendererBuild; }

bool inputEndsOnEscapedError() { return zt_build::kRendererBuild; }

bool namesInputsByRole() { return zt_build::kRendererBuild; }

}  // namespace logbuild
}  // namespace zt_utils
