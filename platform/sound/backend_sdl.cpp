// The "sdl" back end: each stream is an SDL2 audio device opened at the
// stream's own format (SDL converts for the hardware), fed through SDL's
// queue. A frame counts as played one device buffer after SDL took it from
// the queue, which is when the hardware has it out. Volumes are applied as
// frames enter the queue, so a change is heard after what is queued already.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/sound/sound_internal.h"

namespace ztsound {
namespace {

std::mutex g_sdlLock;  // SDL's audio subsystem, started once
bool g_sdlStarted = false;

bool startSdlAudio() {
    std::lock_guard<std::mutex> guard(g_sdlLock);
    if (!g_sdlStarted && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) g_sdlStarted = true;
    return g_sdlStarted;
}

struct SdlOutput {
    Stream* stream;
    SDL_AudioDeviceID device;
    std::size_t frameBytes;
    std::int64_t latency;  // one device buffer, in clock units
    std::uint64_t pushed = 0;
    std::uint64_t played = 0;
    // When SDL was seen to have taken how many frames, oldest first.
    std::deque<std::pair<std::int64_t, std::uint64_t>> taken;
    std::vector<std::uint8_t> scratch;
};

std::uint64_t takenNow(const SdlOutput& o) {
    const std::uint64_t queued = SDL_GetQueuedAudioSize(o.device) / o.frameBytes;
    return queued > o.pushed ? 0 : o.pushed - queued;
}

void* openSdl(Stream& stream, std::int64_t, MMRESULT* error) {
    if (!startSdlAudio()) {
        *error = MMSYSERR_NODRIVER;
        return nullptr;
    }
    const WAVEFORMATEX& f = streamFormat(stream);
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(f.nSamplesPerSec);
    want.format = f.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(f.nChannels);
    // About 10 ms a buffer: a power of two of frames, as SDL prefers.
    Uint16 samples = 128;
    while (samples < f.nSamplesPerSec / 100) samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::fprintf(stderr, "sdl audio: cannot open an output device: %s\n", SDL_GetError());
        *error = MMSYSERR_ALLOCATED;
        return nullptr;
    }
    auto* o = new SdlOutput;
    o->stream = &stream;
    o->device = device;
    o->frameBytes = f.nBlockAlign;
    o->latency = static_cast<std::int64_t>(have.samples) * 10000000 / have.freq;
    SDL_PauseAudioDevice(device, 0);
    return o;
}

void writeSdl(void* output, const std::uint8_t* frames, std::size_t bytes, std::int64_t) {
    auto& o = *static_cast<SdlOutput*>(output);
    o.scratch.resize(bytes);
    renderFrames(*o.stream, frames, o.scratch.data(), bytes);
    if (SDL_QueueAudio(o.device, o.scratch.data(), static_cast<Uint32>(bytes)) != 0) {
        // Cannot happen for an open device; the frames count as played so
        // that their buffers still come back.
        std::fprintf(stderr, "sdl audio: cannot queue: %s\n", SDL_GetError());
        o.played += bytes / o.frameBytes;
    }
    o.pushed += bytes / o.frameBytes;
}

std::uint64_t playedSdl(void* output, std::int64_t now) {
    auto& o = *static_cast<SdlOutput*>(output);
    const std::uint64_t taken = takenNow(o);
    if (o.taken.empty() || o.taken.back().second != taken) o.taken.emplace_back(now, taken);
    while (!o.taken.empty() && o.taken.front().first + o.latency <= now) {
        o.played = std::max(o.played, o.taken.front().second);
        o.taken.pop_front();
    }
    return std::min(o.played, o.pushed);
}

// SDL tells nothing when it takes frames: the device thread looks every 5 ms.
std::int64_t playedBySdl(void*, std::uint64_t, std::int64_t now) { return now + 50000; }

void pauseSdl(void* output, std::int64_t) { SDL_PauseAudioDevice(static_cast<SdlOutput*>(output)->device, 1); }

void restartSdl(void* output, std::int64_t) { SDL_PauseAudioDevice(static_cast<SdlOutput*>(output)->device, 0); }

void flushSdl(void* output, std::int64_t) {
    auto& o = *static_cast<SdlOutput*>(output);
    SDL_ClearQueuedAudio(o.device);
    o.taken.clear();
    o.played = o.pushed;
}

void closeSdl(void* output, std::int64_t) {
    auto* o = static_cast<SdlOutput*>(output);
    SDL_CloseAudioDevice(o->device);
    delete o;
}

}  // namespace

bool sdlHasRealDevice() {
    if (!startSdlAudio()) return false;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0) return false;
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) return false;
    SDL_CloseAudioDevice(device);
    return true;
}

const OutputBackend kSdlBackend = {
    .name = "sdl",
    .devices = 1,
    .deviceName = "SDL audio output",
    .open = openSdl,
    .write = writeSdl,
    .played = playedSdl,
    .playedBy = playedBySdl,
    .pause = pauseSdl,
    .restart = restartSdl,
    .flush = flushSdl,
    .close = closeSdl,
};

}  // namespace ztsound
