// Legacy audio: plain 8 kHz 16-bit mono samples (the Brantisk camera's
// decoded G.726, the display control's own legacy-audio entry) played on
// the default wave-out device in half-second buffers, outside the codec
// plug-ins and the renderer's audio path. The OSD control owns one.
//
// A feeding thread of its own keeps up to two buffers on the device, so the
// next one is queued before the device returns the one it plays; when the
// device has run dry, the partly filled newest buffer goes out as it is, so
// the end of a burst is heard. Pause, resume, ResetPlayEvent and ClearBuffers
// never wait: the device's pause and restart are handed to the feeding
// thread, which performs them within its next turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/com/hresult.h"
#include "platform/sound/win_waveout.h"
#include "platform/win_critsec.h"
#include "platform/win_types.h"

class LegacyAudioRenderer {
public:
    static constexpr unsigned kBufferBytes = 8000;  // half a second
    static constexpr std::size_t kQueueLimit = 100;
    static constexpr std::size_t kOnDevice = 2;

    LegacyAudioRenderer();
    ~LegacyAudioRenderer();
    LegacyAudioRenderer(const LegacyAudioRenderer&) = delete;
    LegacyAudioRenderer& operator=(const LegacyAudioRenderer&) = delete;

    // Opens the wave mapper at 8000 Hz, 16 bits, mono, starts the feeding
    // thread and queues half a second of silence. 0, or E_FAIL.
    HRESULT Open();
    // length in bytes; nothing before a successful Open.
    void SetBuffer(const std::uint8_t* samples, unsigned length);
    void Pause(bool pause);
    // The thread stops feeding until the next SetBuffer or resume.
    void ResetPlayEvent();
    // Drops every buffer still waiting; those on the device play out.
    void ClearBuffers();

    // Whether the feeding thread still has something to do now: a full
    // buffer waiting while the device holds fewer than two, or a device
    // command not yet carried out.
    bool HasPendingWork();

private:
    struct AudioBuffer {
        std::uint8_t data[kBufferBytes];
        unsigned filled = 0;
        int queued = 0;  // 0 waiting, 1 handed to the device
        WAVEHDR header{};
    };
    enum Command { kNone, kPauseDevice, kRestartDevice };

    static DWORD threadEntry(void* self);
    static void deviceCallback(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
    void feedingLoop();
    void feed();
    void applyCommand();
    void releaseReturned();
    std::size_t onDeviceLocked() const;
    void dropWaitingLocked();

    CRITICAL_SECTION lock;
    std::deque<AudioBuffer*> buffers;
    WAVEFORMATEX format;
    HANDLE playEvent = nullptr;
    HANDLE exitEvent = nullptr;
    // Wakes the thread for a device command or a returned buffer.
    HANDLE wakeEvent = nullptr;
    HWAVEOUT device = nullptr;
    HANDLE thread = nullptr;
    int isOpen = 0;
    std::atomic<int> command{kNone};
    // Returned by the device, to be unprepared and freed by the thread.
    std::deque<AudioBuffer*> returned;
};
