/*
 * Plays 8 kHz 16-bit mono PCM through the waveOut device. SetBuffer packs samples into buffers, a
 * feeding thread hands a limited number of them to the device, and the device's callback moves
 * finished ones to a second list that the thread frees. One lock guards both lists, and three
 * events drive the thread: exit, wake for commands and returned buffers, and play while samples
 * may be fed. Pause only posts a command; the thread makes the device call.
 */
#include "LegacyAudioRenderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win_debug_output.h"
#include "platform/win_sync.h"
#include "platform/win_thread.h"

namespace {

// The longest pause between two feeding turns while the play event is set.
constexpr DWORD kPollMs = 5;

}  // namespace

LegacyAudioRenderer::LegacyAudioRenderer() {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 16000;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    // Manual reset, so it stays set across turns and can be tested with a zero wait without being
    // used up. The other two reset themselves when a wait takes them.
    playEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    exitEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&lock);
}

LegacyAudioRenderer::~LegacyAudioRenderer() {
    // Null unless Open succeeded. The thread must end before anything below is freed, as it uses
    // the buffers, the events, the device and the lock.
    if (thread != nullptr) {
        SetEvent(exitEvent);
        // The thread wakes on its exit event within one turn; should it not
        // end in a second, it still holds the device (and maybe the lock),
        // so it is waited for rather than cut off.
        const DWORD result = WaitForSingleObject(thread, 1000);
        if (result == WAIT_OBJECT_0) {
            OutputDebugStringW(u"Legacy Audio thread exited\n");
        } else if (result == WAIT_ABANDONED_0) {
            OutputDebugStringW(u"Legacy audio thread abandoned\n");
        } else if (result == WAIT_TIMEOUT) {
            OutputDebugStringW(u"Legacy Audio Thread did not exit in 1 second\n");
            WaitForSingleObject(thread, INFINITE);
        } else if (result == WAIT_FAILED) {
            OutputDebugStringW(u"Legacy audio thread Wait Failed\n");
        } else {
            OutputDebugStringW(u"Legacy audio thread unknown exit\n");
        }
        CloseHandle(thread);
    }
    for (AudioBuffer* b : buffers) delete b;
    for (AudioBuffer* b : returned) delete b;
    CloseHandle(playEvent);
    CloseHandle(exitEvent);
    CloseHandle(wakeEvent);
    // The lock goes after the device, since the device's callback enters it.
    if (device != nullptr) waveOutClose(device);
    DeleteCriticalSection(&lock);
}

HRESULT LegacyAudioRenderer::Open() {
    if (isOpen) return S_OK;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&deviceCallback),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        device = nullptr;
        return E_FAIL;
    }
    // The thread can start before isOpen is set: it sleeps until an event comes.
    thread = CreateThread(nullptr, 0, &threadEntry, this, 0, nullptr);
    if (thread == nullptr) {
        waveOutClose(device);
        device = nullptr;
        return E_FAIL;
    }
    // Half a second of silence leads, played once the first samples come.
    try {
        auto* silence = new AudioBuffer;
        std::memset(silence->data, 0, kBufferBytes);
        silence->filled = kBufferBytes;
        EnterCriticalSection(&lock);
        buffers.push_back(silence);
        isOpen = 1;
        LeaveCriticalSection(&lock);
    } catch (const std::bad_alloc&) {
        EnterCriticalSection(&lock);
        // Without memory for the silence the renderer still opens, just without the lead-in.
        isOpen = 1;
        LeaveCriticalSection(&lock);
    }
    return S_OK;
}

void LegacyAudioRenderer::SetBuffer(const std::uint8_t* samples, unsigned length) {
    EnterCriticalSection(&lock);
    if (!isOpen || samples == nullptr) {
        LeaveCriticalSection(&lock);
        return;
    }
    try {
        // A buffer already handed over belongs to the device and must not change. Otherwise the
        // newest is filled up first, so only the last one can be partly filled: with 100 bytes
        // free and 250 coming, 100 go there and 150 into new storage.
        if (!buffers.empty() && buffers.back()->queued == 0 && buffers.back()->filled < kBufferBytes) {
            AudioBuffer* newest = buffers.back();
            const unsigned take = std::min(length, kBufferBytes - newest->filled);
            std::memcpy(newest->data + newest->filled, samples, take);
            newest->filled += take;
            samples += take;
            length -= take;
        }
        while (length > 0) {
            auto* b = new AudioBuffer;
            b->filled = std::min(length, kBufferBytes);
            std::memcpy(b->data, samples, b->filled);
            buffers.push_back(b);
            samples += b->filled;
            length -= b->filled;
        }
    } catch (const std::bad_alloc&) {
        OutputDebugStringA("Error in LegacyAudioRenderer::SetBuffer\n");
    }
    LeaveCriticalSection(&lock);
    SetEvent(playEvent);
}

void LegacyAudioRenderer::Pause(bool pause) {
    if (pause) {
        ResetEvent(playEvent);
        // A newer command replaces one not yet carried out, so only the latest state reaches the
        // device.
        command.store(kPauseDevice);
    } else {
        command.store(kRestartDevice);
        SetEvent(playEvent);
    }
    SetEvent(wakeEvent);
}

void LegacyAudioRenderer::ResetPlayEvent() { ResetEvent(playEvent); }

void LegacyAudioRenderer::ClearBuffers() {
    EnterCriticalSection(&lock);
    dropWaitingLocked();
    LeaveCriticalSection(&lock);
}

bool LegacyAudioRenderer::HasPendingWork() {
    const bool playing = WaitForSingleObject(playEvent, 0) == WAIT_OBJECT_0;
    EnterCriticalSection(&lock);
    bool pending = command.load() != kNone || !returned.empty();
    // Repeats the conditions under which feed() hands over a buffer; the two have to change
    // together. The first waiting buffer decides, as feed() stops at one it may not send.
    if (playing && !pending) {
        const std::size_t handed = onDeviceLocked();
        for (AudioBuffer* b : buffers) {
            if (b->queued) continue;
            pending = handed < kOnDevice && (b->filled == kBufferBytes || (handed == 0 && b->filled > 0));
            break;
        }
    }
    LeaveCriticalSection(&lock);
    return pending;
}

DWORD LegacyAudioRenderer::threadEntry(void* self) {
    static_cast<LegacyAudioRenderer*>(self)->feedingLoop();
    return 0;
}

void LegacyAudioRenderer::feedingLoop() {
    const HANDLE events[] = {exitEvent, wakeEvent, playEvent};
    for (;;) {
        // With several events set the lowest index wins and only that one is consumed, so exit
        // comes before all else.
        const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
        applyCommand();
        releaseReturned();
        // While not playing, the loop goes back to the endless wait and does not poll.
        if (WaitForSingleObject(playEvent, 0) != WAIT_OBJECT_0) continue;
        feed();
        // The poll's pause; the exit event and a returned buffer cut it short.
        const HANDLE pause[] = {exitEvent, wakeEvent};
        const DWORD slept = WaitForMultipleObjects(2, pause, FALSE, kPollMs);
        if (slept == WAIT_OBJECT_0) break;
        // The pause used up the wake event. Setting it again makes sure the next turn comes even
        // if playing was stopped meanwhile.
        if (slept == WAIT_OBJECT_0 + 1) SetEvent(wakeEvent);
    }
    // Every buffer comes back through the callback before this returns.
    if (device != nullptr) waveOutReset(device);
    releaseReturned();
}

void LegacyAudioRenderer::applyCommand() {
    // Outside the lock: the device may wait for a callback that takes it.
    // The command stays pending until it is carried out; one that came
    // meanwhile waits for the next turn.
    int pending = command.load();
    if (pending == kPauseDevice)
        waveOutPause(device);
    else if (pending == kRestartDevice)
        waveOutRestart(device);
    // The exchange fails when another command was stored during the device call; that one is kept,
    // and the wake event brings a turn for it.
    if (pending != kNone && !command.compare_exchange_strong(pending, kNone)) SetEvent(wakeEvent);
}

void LegacyAudioRenderer::releaseReturned() {
    EnterCriticalSection(&lock);
    std::deque<AudioBuffer*> done;
    // The list is swapped out under the lock and its headers unprepared outside it, so a callback
    // is not held up. This work is left to the thread because a waveOut callback must not call
    // waveOut functions.
    done.swap(returned);
    LeaveCriticalSection(&lock);
    for (AudioBuffer* b : done) {
        waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
        delete b;
    }
}

std::size_t LegacyAudioRenderer::onDeviceLocked() const {
    std::size_t handed = 0;
    // The caller holds the lock, here and in dropWaitingLocked.
    for (const AudioBuffer* b : buffers) handed += b->queued != 0;
    return handed;
}

void LegacyAudioRenderer::dropWaitingLocked() {
    // Buffers on the device stay until it hands them back.
    std::deque<AudioBuffer*> kept;
    for (AudioBuffer* b : buffers) {
        if (b->queued)
            kept.push_back(b);
        else
            delete b;
    }
    buffers.swap(kept);
}

void LegacyAudioRenderer::feed() {
    EnterCriticalSection(&lock);
    // Bounds the delay: when the queue, including what the device holds, reaches the limit, the
    // waiting audio is dropped and playback goes on with newer samples.
    if (buffers.size() >= kQueueLimit) dropWaitingLocked();
    std::size_t handed = onDeviceLocked();
    for (AudioBuffer* b : buffers) {
        if (handed >= kOnDevice) break;
        if (b->queued) continue;
        // A partly filled buffer (only the newest can be one) goes out only
        // once the device has nothing left to play.
        if (b->filled < kBufferBytes && !(handed == 0 && b->filled > 0)) break;
        // Cleared on every attempt, because a buffer whose preparation or write failed stays in
        // the queue and is tried again on a later turn.
        b->header = WAVEHDR{};
        b->header.lpData = reinterpret_cast<char*>(b->data);
        b->header.dwBufferLength = b->filled;
        if (waveOutPrepareHeader(device, &b->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) break;
        if (waveOutWrite(device, &b->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(device, &b->header, sizeof(WAVEHDR));
            break;
        }
        // Set before the lock is released, so a callback for this buffer, which needs the lock,
        // finds it marked.
        b->queued = 1;
        ++handed;
    }
    LeaveCriticalSection(&lock);
}

void LegacyAudioRenderer::deviceCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (message != WOM_DONE) return;
    auto* self = reinterpret_cast<LegacyAudioRenderer*>(instance);
    // The header lies inside its AudioBuffer, and the list holds pointers, so its address
    // identifies the buffer.
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    EnterCriticalSection(&self->lock);
    try {
        const auto at = std::find_if(self->buffers.begin(), self->buffers.end(),
                                     [header](const AudioBuffer* b) { return b->queued && &b->header == header; });
        if (at != self->buffers.end()) {
            // Added to the second list before it leaves the first: if this allocation throws, the
            // buffer is still owned by the first.
            self->returned.push_back(*at);
            self->buffers.erase(at);
        }
    } catch (const std::bad_alloc&) {
        OutputDebugStringA("Error in LegacyAudioRenderer::waveOutProc\n");
    }
    LeaveCriticalSection(&self->lock);
    // Lets the thread free the buffer and send the next one without waiting out the poll.
    SetEvent(self->wakeEvent);
}
