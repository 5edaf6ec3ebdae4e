// Internal to libztsound.so: the multimedia clock as the device and timer
// threads see it, the output back-end table, and the device's levels that
// wave-out and the mixer share.
//
// Locks, and the only orders in which two are ever held:
//   a stream's lock -> the virtual device's recording lock;
//   the clock's worker lock -> a stream's or the timer thread's lock (waking
//   them when a manual clock moves).
// The table of open streams and the mixers' lock are each held alone. No
// lock is held while a callback runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/sound/win_waveout.h"

namespace ztsound {

// --- The multimedia clock (clock.cpp) ---

std::int64_t clockNow();
bool clockIsManual();

// A thread that waits on the multimedia clock (a stream's device thread, the
// timer thread). Under a manual clock it waits for the clock to move instead
// of for a time, and tells the clock when it has done everything due
// (settled), so that ManualAudioClock::advance can return.
class ClockWorker {
public:
    // wake: locks the worker's own lock and notifies its condition; called
    // with the worker lock of the clock held.
    explicit ClockWorker(std::function<void()> wake);
    ~ClockWorker();
    ClockWorker(const ClockWorker&) = delete;
    ClockWorker& operator=(const ClockWorker&) = delete;

    // The clock's generation: it changes each time a manual clock moves.
    static std::uint64_t generation();
    // Nothing more is due at the clock's time of `generation`.
    void settled(std::uint64_t generation);
    // Waits on `lock` (the worker's own, held) until `ready()`, the clock
    // moved past `generation` (manual clock), or `dueAt` came (real clock;
    // INT64_MAX waits without limit).
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint64_t generation,
              std::int64_t dueAt, const std::function<bool()>& ready);

    std::function<void()> wakeUp;
    std::atomic<std::uint64_t> seen{0};
};

// --- The device's levels (waveout.cpp), what the mixer changes ---

struct DeviceLevels {
    std::atomic<DWORD> volume{0xFFFFFFFFu};  // low word left, high word right
    std::atomic<bool> mute{false};
};
DeviceLevels& deviceLevels();
// Posts MM_MIXM_CONTROL_CHANGE for the control to every open mixer's window
// (mixer.cpp).
void notifyControlChange(DWORD controlId);
inline constexpr DWORD kWaveLineId = 0x00010000;
inline constexpr DWORD kVolumeControlId = 1;
inline constexpr DWORD kMuteControlId = 2;

// --- Streams as the back ends see them ---

struct Stream;
// Whether the handle is an open stream.
bool streamExists(HWAVEOUT hwo);
// The stream's format.
const WAVEFORMATEX& streamFormat(const Stream& stream);
// The stream's handle value (known before its output opens).
std::uintptr_t streamId(const Stream& stream);
// Copies `bytes` bytes of whole frames from `in` to `out` with the stream's
// and the device's volume and the device's mute applied, as they are now.
void renderFrames(const Stream& stream, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes);

// --- The output back ends ---
//
// One table per back end (backend_*.cpp), chosen once per process in
// backends.cpp. Every entry taking an output is called with its stream's
// lock held, from the application's threads or the stream's device thread,
// never two at once; `now` is the multimedia clock. Frames count from the
// output's open, and "played" means the frame's last sample left the
// device.
struct OutputBackend {
    const char* name;
    // Output devices offered (0 or 1); the mixer exists when there is one.
    UINT devices;
    const char* deviceName;  // at most 31 characters
    // Opens an output for the stream (format checked already): the output's
    // state, or null with the error in *error.
    void* (*open)(Stream& stream, std::int64_t now, MMRESULT* error);
    // Takes whole frames behind those queued (they start to play at once
    // unless paused or the queue is still playing). Never blocks.
    void (*write)(void* output, const std::uint8_t* frames, std::size_t bytes, std::int64_t now);
    // Frames played by `now`; what played meanwhile is accounted for here.
    std::uint64_t (*played)(void* output, std::int64_t now);
    // When frame count `frames` will have been played if the output keeps
    // playing (the device thread sleeps until then), at least now.
    std::int64_t (*playedBy)(void* output, std::uint64_t frames, std::int64_t now);
    void (*pause)(void* output, std::int64_t now);
    void (*restart)(void* output, std::int64_t now);
    // Drops every frame not yet played; the next write starts at once.
    void (*flush)(void* output, std::int64_t now);
    // Ends the output (after its device thread ended) and frees its state.
    void (*close)(void* output, std::int64_t now);
};

extern const OutputBackend kVirtualBackend;
extern const OutputBackend kSdlBackend;
extern const OutputBackend kNoBackend;

// The back end of this process: ZT_AUDIO's, read at the first use.
const OutputBackend& outputBackend();
// Whether SDL opens a real output device (for the default choice).
bool sdlHasRealDevice();

}  // namespace ztsound
