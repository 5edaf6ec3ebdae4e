// The "none" back end: no output device, so every open fails.
#include "platform/sound/sound_internal.h"

namespace ztsound {
namespace {

// Refuses each open with a bad-device error and a null output, and fills the rest of the back
// end's table with functions that do nothing.
void* openNothing(Stream&, std::int64_t, MMRESULT* error) {
    *error = MMSYSERR_BADDEVICEID;
    return nullptr;
}
void writeNothing(void*, const std::uint8_t*, std::size_t, std::int64_t) {}
std::uint64_t playedNothing(void*, std::int64_t) { return 0; }
// The largest time stands for "never", as the virtual back end also answers while it is paused.
std::int64_t playedByNever(void*, std::uint64_t, std::int64_t) { return INT64_MAX; }
void stateNothing(void*, std::int64_t) {}
void closeNothing(void*, std::int64_t) {}

}  // namespace

const OutputBackend kNoBackend = {
    .name = "none",
    .devices = 0,
    .deviceName = "",
    .open = openNothing,
    .write = writeNothing,
    .played = playedNothing,
    .playedBy = playedByNever,
    .pause = stateNothing,
    .restart = stateNothing,
    .flush = stateNothing,
    .close = closeNothing,
};

}  // namespace ztsound
