// A module with its own copy of the platform layer that plays on streams and
// sets timers, for the cases that hand those handles across modules.
#include "platform/sound/win_mmtimer.h"
#include "platform/sound/win_waveout.h"

namespace {

void ignoreTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) HWAVEOUT zt_sound_probe_open(const WAVEFORMATEX* format) {
    HWAVEOUT hwo = nullptr;
    return waveOutOpen(&hwo, WAVE_MAPPER, format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR ? hwo : nullptr;
}

extern "C" __attribute__((visibility("default"))) MMRESULT zt_sound_probe_write(HWAVEOUT hwo, WAVEHDR* header) {
    if (const MMRESULT r = waveOutPrepareHeader(hwo, header, sizeof(WAVEHDR))) return r;
    return waveOutWrite(hwo, header, sizeof(WAVEHDR));
}

extern "C" __attribute__((visibility("default"))) UINT zt_sound_probe_timer() {
    return timeSetEvent(1000, 1, &ignoreTick, 0, TIME_PERIODIC);
}
