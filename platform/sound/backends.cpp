// The one place where the process's output back end is chosen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sound/sound_internal.h"

namespace ztsound {
namespace {

// The first request for the back end settles it for the whole process: a name in ZT_AUDIO wins,
// otherwise a probe of SDL decides, and later callers get the same table.
const OutputBackend* const kBackends[] = {&kVirtualBackend, &kSdlBackend, &kNoBackend};

const OutputBackend* choose() {
    const char* wanted = std::getenv("ZT_AUDIO");
    if (wanted && *wanted) {
        for (const OutputBackend* b : kBackends)
            if (std::strcmp(b->name, wanted) == 0) return b;
        std::fprintf(stderr, "ZT_AUDIO: there is no sound back end \"%s\" (virtual, sdl, none); no sound\n", wanted);
        // A name that matches nothing means silence, not the default choice; only an unset or
        // empty variable gets as far as the probe.
        return &kNoBackend;
    }
    return sdlHasRealDevice() ? &kSdlBackend : &kNoBackend;
}

}  // namespace

const OutputBackend& outputBackend() {
    static const OutputBackend* const chosen = choose();
    return *chosen;
}

}  // namespace ztsound

const char* zt_platform::audioBackendName() { return ztsound::outputBackend().name; }
