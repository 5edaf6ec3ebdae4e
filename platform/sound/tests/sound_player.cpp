// Plays raw PCM through wave-out in 20 ms buffers, for the cases that need a
// process of their own (the back end is chosen once per process):
//   sound_player <pcm file> <rate> <channels> <bits>
// Prints "backend=<name> devices=<n> mixers=<n> open=<result>", then
// " done=<buffers returned>" when the stream opened. Exit status 0 unless
// the file cannot be read or the buffers did not all come back.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/sound/win_mixer.h"
#include "platform/sound/win_waveout.h"
#include "platform/win_thread.h"

namespace {

std::atomic<int> g_done{0};

void onWave(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message == WOM_DONE) ++g_done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: sound_player <pcm file> <rate> <channels> <bits>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return 2;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nSamplesPerSec = static_cast<DWORD>(std::atoi(argv[2]));
    format.nChannels = static_cast<WORD>(std::atoi(argv[3]));
    format.wBitsPerSample = static_cast<WORD>(std::atoi(argv[4]));
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    std::printf("backend=%s devices=%u mixers=%u", zt_platform::audioBackendName(), waveOutGetNumDevs(),
                mixerGetNumDevs());
    HWAVEOUT hwo = nullptr;
    const MMRESULT opened =
        waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&onWave), 0, CALLBACK_FUNCTION);
    std::printf(" open=%u", opened);
    if (opened != MMSYSERR_NOERROR) {
        std::printf("\n");
        return 0;
    }
    // Queued whole while paused, so the device plays it without a gap.
    const std::size_t size = format.nAvgBytesPerSec / 50;
    std::vector<WAVEHDR> headers((pcm.size() + size - 1) / size);
    waveOutPause(hwo);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i].lpData = const_cast<char*>(pcm.data()) + i * size;
        headers[i].dwBufferLength = static_cast<DWORD>(std::min(size, pcm.size() - i * size));
        if (waveOutPrepareHeader(hwo, &headers[i], sizeof(WAVEHDR)) || waveOutWrite(hwo, &headers[i], sizeof(WAVEHDR)))
            return 1;
    }
    waveOutRestart(hwo);
    for (int i = 0; i < 3000 && g_done < static_cast<int>(headers.size()); ++i) Sleep(10);
    std::printf(" done=%d\n", g_done.load());
    if (g_done != static_cast<int>(headers.size())) return 1;
    return waveOutClose(hwo) == MMSYSERR_NOERROR ? 0 : 1;
}
