#include "platform/sound/tests/sound_fixture.h"

#include <cstdlib>

namespace zt_sound_test {

// Every case of this program plays on the virtual device; the back end is
// chosen at the first sound call.
const bool kVirtualDevice = [] { return setenv("ZT_AUDIO", "virtual", 1) == 0; }();

zt_platform::RecordedStream recordingOf(HWAVEOUT hwo) {
    for (auto& r : zt_platform::virtualAudioRecording())
        if (r.stream == reinterpret_cast<std::uintptr_t>(hwo)) return r;
    return zt_platform::RecordedStream{};
}

}  // namespace zt_sound_test
