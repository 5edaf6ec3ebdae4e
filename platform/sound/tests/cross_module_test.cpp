// Streams and timers are the process's: a module with its own copy of the
// platform layer writes to a stream the program opened, and the program
// closes the module's stream and kills its timer.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/sound/tests/sound_fixture.h"
#include "platform/sound/win_mmtimer.h"

using namespace zt_sound_test;

namespace {

// The running program's path comes from /proc/self/exe. readlink writes no terminating zero, so
// the string is built from the returned length; cutting at the last slash turns /a/b/test into
// /a/b. A failed read falls back to the current folder.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    return s.substr(0, s.rfind('/'));
}

class SoundAcrossModules : public ManualClockCase {};

TEST_F(SoundAcrossModules, AModuleUsesTheProgramsStreamAndTheProgramTheModules) {
    // RTLD_LOCAL keeps the module's symbols out of the global scope, and RTLD_NOW makes an
    // unresolved symbol fail here instead of at a later call.
    void* module = ::dlopen((programFolder() + "/ZtSoundProbe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto open = reinterpret_cast<HWAVEOUT (*)(const WAVEFORMATEX*)>(::dlsym(module, "zt_sound_probe_open"));
    auto write = reinterpret_cast<MMRESULT (*)(HWAVEOUT, WAVEHDR*)>(::dlsym(module, "zt_sound_probe_write"));
    auto timer = reinterpret_cast<UINT (*)()>(::dlsym(module, "zt_sound_probe_timer"));
    ASSERT_TRUE(open && write && timer);

    const WAVEFORMATEX format = pcmFormat(8000, 1, 16);
    HWAVEOUT mine = nullptr;
    ASSERT_EQ(waveOutOpen(&mine, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // At 8000 Hz, mono, 16 bits, a second takes 16000 bytes, so 320 bytes last exactly the 20 ms
    // the clock is advanced below.
    std::vector<char> samples(320, 0x11);
    WAVEHDR header{};
    header.lpData = samples.data();
    header.dwBufferLength = static_cast<DWORD>(samples.size());
    ASSERT_EQ(write(mine, &header), MMSYSERR_NOERROR);
    clock.advanceMs(20);
    EXPECT_TRUE(header.dwFlags & WHDR_DONE);
    EXPECT_EQ(recordingOf(mine).data, std::vector<std::uint8_t>(320, 0x11));
    EXPECT_EQ(waveOutClose(mine), MMSYSERR_NOERROR);

    // The other direction: the module creates a stream and a timer, and the program ends both
    // knowing only the handle and the id.
    HWAVEOUT theirs = open(&format);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(waveOutClose(theirs), MMSYSERR_NOERROR);
    const UINT id = timer();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    ::dlclose(module);
}

}  // namespace
