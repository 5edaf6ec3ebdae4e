// Wave-out: PCM streams played on the process's output device, buffer by
// buffer, each buffer handed back (WOM_DONE) once its last sample was played.
//
// The device is one of three back ends, chosen once per process by ZT_AUDIO:
// "virtual" (a device thread that plays at the sample rate on the multimedia
// clock and records every sample with its play time: the oracle of the
// synchronisation tests), "sdl" (SDL2's audio device at the stream's format)
// or "none" (no device). Without ZT_AUDIO: "sdl" when SDL opens a real output
// device, else "none". Every back end offers at most device 0.
//
// Each open stream has its own device thread, from which WOM_OPEN, every
// WOM_DONE (in the order the buffers were written) and WOM_CLOSE come: as a
// call of the callback function, or as MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_CLOSE
// posted to a window or thread (wParam the stream, lParam the header).
// No lock of this layer is held while a callback runs; a callback must not
// call wave-out functions on its own stream except waveOutWrite and
// waveOutGetPosition.
//
// Departures from Windows: only PCM of 8 and 16 bits, 1 and 2 channels at
// 8000 to 48000 Hz; no looping (dwLoops and the loop flags are ignored); no
// CALLBACK_EVENT (an event handle belongs to one module here); bytes beyond
// the last whole sample of a buffer are not played. waveOutSetVolume on a
// stream scales that stream; on device 0 it sets the device's volume, which
// is the mixer's wave-out volume. waveOutReset returns after the callbacks of
// the buffers it handed back have returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/audio_clock.h"
#include "platform/sound/sound_api.h"
#include "platform/wave_format.h"
#include "platform/win_mmerror.h"
#include "platform/win_types.h"
#include "platform/win_window.h"

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using MMVERSION = UINT;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

// waveOutOpen's flags.
inline constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
inline constexpr DWORD CALLBACK_NULL = 0x00000000;
inline constexpr DWORD CALLBACK_WINDOW = 0x00010000;
inline constexpr DWORD CALLBACK_THREAD = 0x00020000;
inline constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
inline constexpr DWORD CALLBACK_EVENT = 0x00050000;
inline constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;
inline constexpr DWORD WAVE_ALLOWSYNC = 0x0002;
inline constexpr DWORD WAVE_MAPPED = 0x0004;
inline constexpr DWORD WAVE_FORMAT_DIRECT = 0x0008;

// The messages of a stream.
inline constexpr UINT MM_WOM_OPEN = 0x3BB;
inline constexpr UINT MM_WOM_CLOSE = 0x3BC;
inline constexpr UINT MM_WOM_DONE = 0x3BD;
inline constexpr UINT WOM_OPEN = MM_WOM_OPEN;
inline constexpr UINT WOM_CLOSE = MM_WOM_CLOSE;
inline constexpr UINT WOM_DONE = MM_WOM_DONE;

// hwo the stream, message WOM_*, instance the value given to waveOutOpen,
// param1 the WAVEHDR* of WOM_DONE (else 0).
using LPWAVECALLBACK = void (*)(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;  // WHDR_*
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using LPWAVEHDR = WAVEHDR*;
static_assert(sizeof(WAVEHDR) == (sizeof(void*) == 8 ? 48 : 32));

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    char szPname[32];
    DWORD dwFormats;  // WAVE_FORMAT_1M08 ...
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;  // WAVECAPS_*
};
static_assert(sizeof(WAVEOUTCAPSA) == 52);

inline constexpr DWORD WAVECAPS_PITCH = 0x0001;
inline constexpr DWORD WAVECAPS_PLAYBACKRATE = 0x0002;
inline constexpr DWORD WAVECAPS_VOLUME = 0x0004;
inline constexpr DWORD WAVECAPS_LRVOLUME = 0x0008;
inline constexpr DWORD WAVECAPS_SYNC = 0x0010;
inline constexpr DWORD WAVECAPS_SAMPLEACCURATE = 0x0020;

// The standard formats of dwFormats: 11.025, 22.05, 44.1 and 48 kHz, each
// mono and stereo, 8 and 16 bits.
inline constexpr DWORD WAVE_FORMAT_1M08 = 0x00000001;
inline constexpr DWORD WAVE_FORMAT_4S16 = 0x00000800;
inline constexpr DWORD WAVE_FORMAT_48M08 = 0x00001000;
inline constexpr DWORD WAVE_FORMAT_48S16 = 0x00008000;

struct MMTIME {
    UINT wType;  // TIME_*
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
};
static_assert(sizeof(MMTIME) == 12);

inline constexpr UINT TIME_MS = 0x0001;
inline constexpr UINT TIME_SAMPLES = 0x0002;
inline constexpr UINT TIME_BYTES = 0x0004;
inline constexpr UINT TIME_SMPTE = 0x0008;
inline constexpr UINT TIME_MIDI = 0x0010;
inline constexpr UINT TIME_TICKS = 0x0020;

// Answers 1 with a device, 0 under the "none" back end.
ZTSOUND_API UINT waveOutGetNumDevs();
// device 0, WAVE_MAPPER or an open stream; size bytes of the record are
// filled (at most its size).
ZTSOUND_API MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size);
// MMSYSERR_BADDEVICEID for a device other than 0 and WAVE_MAPPER or when there
// is none; WAVERR_BADFORMAT for a format the device does not play;
// MMSYSERR_INVALFLAG for an unknown callback kind; MMSYSERR_INVALPARAM for a
// missing callback or an unknown window. With WAVE_FORMAT_QUERY only the
// format is checked and out may be null.
ZTSOUND_API MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback,
                                 DWORD_PTR instance, DWORD flags);
// WAVERR_STILLPLAYING while buffers are queued (waveOutReset returns them).
ZTSOUND_API MMRESULT waveOutClose(HWAVEOUT hwo);
ZTSOUND_API MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, UINT size);
// WAVERR_STILLPLAYING while the buffer is queued.
ZTSOUND_API MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, UINT size);
// Queues a prepared buffer behind the others (WAVERR_UNPREPARED otherwise).
// The buffer's memory belongs to the device until its WOM_DONE.
ZTSOUND_API MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, UINT size);
ZTSOUND_API MMRESULT waveOutPause(HWAVEOUT hwo);
ZTSOUND_API MMRESULT waveOutRestart(HWAVEOUT hwo);
// Stops, hands every queued buffer back (WHDR_DONE, WOM_DONE) and sets the
// position to 0. A paused stream stays paused.
ZTSOUND_API MMRESULT waveOutReset(HWAVEOUT hwo);
// The samples played since the stream opened or was last reset, as
// TIME_BYTES, TIME_SAMPLES or TIME_MS; any other kind is answered as
// TIME_BYTES (wType says so).
ZTSOUND_API MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* time, UINT size);
// Low word left, high word right, 0xFFFF full.
ZTSOUND_API MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD volume);
ZTSOUND_API MMRESULT waveOutGetVolume(HWAVEOUT hwo, DWORD* volume);
ZTSOUND_API MMRESULT waveOutGetID(HWAVEOUT hwo, UINT* device);

namespace zt_platform {

// What the virtual device played on one stream: every sample frame after the
// stream's and the device's volume, with the multimedia clock's time at which
// it began to play.
struct RecordedStream {
    std::uintptr_t stream;  // the HWAVEOUT's value
    WAVEFORMATEX format;
    std::vector<std::uint8_t> data;        // the frames, as played
    std::vector<std::int64_t> frameTimes;  // one per frame
    bool closed;
};

// Every stream the virtual device played in this process, oldest first (a
// copy). With ZT_AUDIO_RECORD_DIR set when a stream opens, the stream is also
// written there as "<process id>-<sequence>.wav" when it closes.
ZTSOUND_API std::vector<RecordedStream> virtualAudioRecording();
ZTSOUND_API void clearVirtualAudioRecording();
// The back end in use: "virtual", "sdl" or "none".
ZTSOUND_API const char* audioBackendName();

}  // namespace zt_platform
