// Wave-out streams over the output back end of the process: the handle
// table, each stream's queue of buffers and its device thread, and the
// volumes applied to what is played.
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process_wide/process_api.h"
#include "platform/sound/sound_internal.h"

namespace ztsound {

// Keeps the open streams in a table by handle and gives each a device thread, `runDevice`, which
// asks the back end how many frames have played and returns the buffers that ended. The wave-out
// calls find the stream under the table's lock, then change it under its own `lock`, set `changed`
// and wake the thread through `cv`. Callbacks run on the device thread with no lock held, so they
// may call back in. A buffer must be prepared before it is written, and a stream closes only once
// its buffers are back. Shared pointers in the table, the thread and running calls keep a stream
// alive after its handle is gone.
struct Stream {
    std::uintptr_t id = 0;
    WAVEFORMATEX format{};
    DWORD callbackKind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    std::atomic<DWORD> volume{0xFFFFFFFFu};

    std::mutex lock;
    std::condition_variable cv;  // the device thread's wake-up and reset's answer
    void* output = nullptr;      // the back end's state, until the thread ends
    // Written buffers in order, with the frame count at which each ends.
    std::deque<std::pair<WAVEHDR*, std::uint64_t>> queue;
    // Handed back by waveOutReset, their WOM_DONE still to come.
    std::vector<WAVEHDR*> handedBack;
    std::uint64_t written = 0;       // frames given to the output
    std::uint64_t positionBase = 0;  // played frames at the last reset
    bool paused = false;
    bool closing = false;
    bool changed = false;  // something for the device thread to look at
    std::uint64_t resetsAsked = 0;
    std::uint64_t resetsDone = 0;
    std::thread thread;
    std::thread::id threadId;
    // Last, so that it leaves the clock's list before the rest goes.
    std::unique_ptr<ClockWorker> worker;
};

namespace {

// Its lock guards only the map and the counter, and is never held while a stream's own lock is
// taken. Ids only count up, so a closed handle is not given out again, and they start far above
// small device numbers, which some calls accept in place of a handle.
struct StreamTable {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<Stream>> streams;
    std::uintptr_t next = 0x5A0001;
};

// Never destroyed, so a device thread or a late call during process exit still finds a live table.
StreamTable& table() {
    static StreamTable* t = new StreamTable;
    return *t;
}

// The returned pointer keeps the stream alive even if another thread closes it right away. That is
// why callers check `closing` again once they hold the stream's lock.
std::shared_ptr<Stream> findStream(HWAVEOUT hwo) {
    StreamTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.streams.find(reinterpret_cast<std::uintptr_t>(hwo));
    return it == t.streams.end() ? nullptr : it->second;
}

HWAVEOUT handleOf(const Stream& s) { return reinterpret_cast<HWAVEOUT>(s.id); }

// The derived fields must agree with the basic ones: 44100 Hz, stereo, 16 bits needs a block of 4
// and 176400 bytes a second. Passing also guarantees that the block size and the rate are not
// zero, and `waveOutWrite` and `waveOutGetPosition` divide by them.
bool formatPlayable(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nSamplesPerSec < 8000 || f.nSamplesPerSec > 48000) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

// Runs the stream's callback for one message; nothing escapes the device
// thread.
void deliver(const Stream& s, UINT message, DWORD_PTR param1) {
    // Must be called without the stream's lock. The mutex is not recursive, so a callback that
    // writes the next buffer would otherwise block on its own thread.
    try {
        switch (s.callbackKind) {
            case CALLBACK_FUNCTION:
                reinterpret_cast<LPWAVECALLBACK>(s.callback)(handleOf(s), message, s.instance, param1, 0);
                break;
            case CALLBACK_WINDOW:
                // A null window is accepted by `waveOutOpen` and simply gets no messages.
                if (s.callback) {
                    ztproc::postMessage(reinterpret_cast<HWND>(s.callback), message,
                                        reinterpret_cast<WPARAM>(handleOf(s)), static_cast<LPARAM>(param1));
                    ztproc::takeError();
                }
                break;
            case CALLBACK_THREAD:
                ztproc::postThreadMessage(static_cast<DWORD>(s.callback), message,
                                          reinterpret_cast<WPARAM>(handleOf(s)), static_cast<LPARAM>(param1));
                ztproc::takeError();
                break;
            default: break;
        }
    } catch (...) {
        std::fprintf(stderr, "wave-out: a callback of stream %#lx threw; the exception was dropped\n",
                     static_cast<unsigned long>(s.id));
    }
}

// Called under the stream's lock and before the WOM_DONE goes out, so whoever receives the message
// may unprepare or write the header again at once.
void markDone(WAVEHDR* h) { h->dwFlags = (h->dwFlags | WHDR_DONE) & ~WHDR_INQUEUE; }

// Each round takes stock under the lock, delivers with the lock released, and sleeps only after a
// round that had nothing to deliver.
void runDevice(const std::shared_ptr<Stream>& s) {
    const OutputBackend& backend = outputBackend();
    deliver(*s, WOM_OPEN, 0);
    std::unique_lock<std::mutex> lock(s->lock);
    std::vector<WAVEHDR*> done;
    for (;;) {
        const std::uint64_t generation = ClockWorker::generation();
        const std::int64_t now = clockNow();
        // Cleared before the state is read. A call that comes in while the lock is released for
        // callbacks sets it again, and the wait below then returns at once.
        s->changed = false;
        const std::uint64_t played = backend.played(s->output, now);
        // Read in the same locked stretch that takes `handedBack`, so it covers exactly the resets
        // whose buffers are in `done`. A reset made during the callbacks has a higher number and
        // is answered in a later round.
        const std::uint64_t resetTicket = s->resetsAsked;
        done.clear();
        // Buffers from a reset go first: the reset emptied the queue, so whatever is queued now
        // was written after it.
        done.swap(s->handedBack);
        // With ends at 882 and 1764 and 900 frames played, only the first buffer is returned. An
        // empty buffer has the same end as the one before it and comes back together with it.
        while (!s->queue.empty() && s->queue.front().second <= played) {
            markDone(s->queue.front().first);
            done.push_back(s->queue.front().first);
            s->queue.pop_front();
        }
        // The second test matters for a reset that found no buffers: its caller is still waiting
        // for an answer.
        if (!done.empty() || s->resetsDone != resetTicket) {
            lock.unlock();
            for (WAVEHDR* h : done) deliver(*s, WOM_DONE, reinterpret_cast<DWORD_PTR>(h));
            lock.lock();
            // Raised only after the callbacks have returned, which is what lets `waveOutReset`
            // promise that each buffer it took has been reported.
            s->resetsDone = resetTicket;
            s->cv.notify_all();
            // Time has passed and callbacks may have written or reset, so everything is read
            // afresh before deciding to sleep or end.
            continue;
        }
        // No buffer can be left here: `waveOutClose` sets the flag only when none is out, and
        // `waveOutWrite` refuses from then on.
        if (s->closing) break;
        // With nothing queued, or while paused, no moment is worth waking for, and only a change
        // ends the wait. Otherwise the thread sleeps until the first buffer in the queue is due.
        std::int64_t due = INT64_MAX;
        if (!s->queue.empty() && !s->paused) due = backend.playedBy(s->output, s->queue.front().second, now);
        s->worker->wait(lock, s->cv, generation, due, [&] { return s->changed; });
    }
    backend.close(s->output, clockNow());
    // Tells `waveOutReset` and `waveOutGetPosition`, which may still hold the stream, that there
    // is no output to ask.
    s->output = nullptr;
    lock.unlock();
    // The worker's function takes the stream's lock, so the worker is removed after that lock is
    // released.
    s->worker.reset();
    deliver(*s, WOM_CLOSE, 0);
}

// 0xFFFF is unity, exactly; below it the sample is scaled down, rounding
// towards minus infinity.
inline int scaled(int sample, DWORD level) {
    // Level 0x8000 turns 1000 into 500 and -1 into -1. Unity needs its own case, as 1000 * 0xFFFF
    // >> 16 would be 999. The largest product, -32768 * 0xFFFE, still fits in 32 bits.
    return level >= 0xFFFF ? sample : (sample * static_cast<int>(level)) >> 16;
}

}  // namespace

bool streamExists(HWAVEOUT hwo) { return findStream(hwo) != nullptr; }

const WAVEFORMATEX& streamFormat(const Stream& stream) { return stream.format; }

std::uintptr_t streamId(const Stream& stream) { return stream.id; }

// One set of levels for all streams, applied after each stream's own volume. Like the table, it is
// never destroyed.
DeviceLevels& deviceLevels() {
    static DeviceLevels* levels = new DeviceLevels;
    return *levels;
}

// The levels are read once, so a change made meanwhile takes effect from the next call. `in` has
// to start on a whole frame, because left and right are told apart by the offset.
void renderFrames(const Stream& stream, const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
    const DeviceLevels& device = deviceLevels();
    const DWORD own = stream.volume.load();
    const DWORD dev = device.volume.load();
    const bool mute = device.mute.load();
    // The low half of a volume is the left channel and the high half the right. Mono uses the left
    // one.
    const DWORD left[2] = {own & 0xFFFF, dev & 0xFFFF};
    const DWORD right[2] = {own >> 16, dev >> 16};
    const bool stereo = stream.format.nChannels == 2;
    if (stream.format.wBitsPerSample == 8) {
        for (std::size_t i = 0; i < bytes; ++i) {
            const DWORD* gain = stereo && (i & 1) ? right : left;
            // 8-bit samples are unsigned around 128, so that is taken off before scaling and put
            // back after it; silence is 0x80, not 0. At half stream volume and full device volume,
            // 192 becomes 64, then 32, then 160.
            out[i] = mute ? 0x80 : static_cast<std::uint8_t>(scaled(scaled(in[i] - 128, gain[0]), gain[1]) + 128);
        }
        return;
    }
    // An odd byte at the end is not a sample, and its place in `out` is not written.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const DWORD* gain = stereo && (i & 2) ? right : left;
        // Puts the sample together from its low and high byte, so the buffer need not be aligned.
        // The cast restores the sign: bytes 0x18 and 0xFC give -1000.
        const int sample = static_cast<std::int16_t>(in[i] | in[i + 1] << 8);
        const int v = mute ? 0 : scaled(scaled(sample, gain[0]), gain[1]);
        out[i] = static_cast<std::uint8_t>(v & 0xFF);
        out[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
}

}  // namespace ztsound

using namespace ztsound;

UINT waveOutGetNumDevs() { return outputBackend().devices; }

MMRESULT waveOutGetDevCapsA(UINT_PTR device, WAVEOUTCAPSA* caps, UINT size) {
    const OutputBackend& backend = outputBackend();
    if (!caps || size == 0) return MMSYSERR_INVALPARAM;
    const bool isDevice =
        (device == 0 || device == WAVE_MAPPER || device == static_cast<UINT_PTR>(-1)) && backend.devices > 0;
    // The argument may also be the handle of an open stream, which answers for the device it plays
    // on.
    if (!isDevice && !findStream(reinterpret_cast<HWAVEOUT>(device))) return MMSYSERR_BADDEVICEID;
    WAVEOUTCAPSA c{};
    c.wMid = 1;
    c.wPid = 1;
    c.vDriverVersion = 0x0100;
    std::snprintf(c.szPname, sizeof c.szPname, "%s", backend.deviceName);
    c.dwFormats = 0xFFFF;  // every standard format up to 48 kHz
    c.wChannels = 2;
    c.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    // A caller with a shorter structure gets only as much as it has room for.
    std::memcpy(caps, &c, size < sizeof c ? size : sizeof c);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutOpen(HWAVEOUT* out, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags) {
    const OutputBackend& backend = outputBackend();
    if (backend.devices == 0 || (device != WAVE_MAPPER && device >= backend.devices)) return MMSYSERR_BADDEVICEID;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW && kind != CALLBACK_THREAD && kind != CALLBACK_FUNCTION)
        return MMSYSERR_INVALFLAG;
    if (!format) return MMSYSERR_INVALPARAM;
    if (!formatPlayable(*format)) return WAVERR_BADFORMAT;
    // A query has checked the device, the callback kind and the format by now, and ends before
    // anything is created. It therefore needs neither a place for the handle nor a valid callback.
    if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
    if (!out) return MMSYSERR_INVALPARAM;
    if (kind == CALLBACK_FUNCTION && !callback) return MMSYSERR_INVALPARAM;
    if (kind == CALLBACK_WINDOW && callback && !ztproc::isWindow(reinterpret_cast<HWND>(callback))) {
        ztproc::takeError();
        return MMSYSERR_INVALPARAM;
    }

    auto s = std::make_shared<Stream>();
    s->format = *format;
    s->format.cbSize = 0;
    s->callbackKind = kind;
    s->callback = callback;
    s->instance = instance;
    {
        StreamTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        // The id is given before the back end opens, since it receives the stream and can ask for
        // its `streamId`.
        s->id = t.next++;
    }
    MMRESULT error = MMSYSERR_NOERROR;
    s->output = backend.open(*s, clockNow(), &error);
    // Nothing has to be undone: the stream is not in the table yet and has no thread.
    if (!s->output) return error ? error : MMSYSERR_ERROR;
    Stream* raw = s.get();
    // Holds a plain pointer, because a shared one inside the stream's own member would keep the
    // stream alive forever.
    s->worker = std::make_unique<ClockWorker>([raw] {
        std::lock_guard<std::mutex> guard(raw->lock);
        raw->cv.notify_all();
    });
    {
        StreamTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        // The stream is in the table and the handle is in `*out` before the thread starts, so a
        // callback for WOM_OPEN can already use the handle.
        t.streams[s->id] = s;
    }
    *out = handleOf(*s);
    try {
        // The device thread takes this lock before its loop, so `threadId` is set before any
        // WOM_DONE callback compares against it.
        std::lock_guard<std::mutex> guard(s->lock);
        s->thread = std::thread([s] { runDevice(s); });
        s->threadId = s->thread.get_id();
    } catch (...) {
        {
            StreamTable& t = table();
            std::lock_guard<std::mutex> guard(t.lock);
            t.streams.erase(s->id);
        }
        // No thread was started to close the output, so it is done here, after the table entry is
        // gone.
        backend.close(s->output, clockNow());
        *out = nullptr;
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (s->closing) return MMSYSERR_INVALHANDLE;
        // Buffers taken back by a reset count as out until the device thread has picked them up
        // for delivery.
        if (!s->queue.empty() || !s->handedBack.empty()) return WAVERR_STILLPLAYING;
        s->closing = true;
        s->changed = true;
        s->cv.notify_all();
    }
    {
        StreamTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        t.streams.erase(s->id);
    }
    // From the stream's own callback the thread ends once the callback
    // returned; it still holds the stream.
    if (std::this_thread::get_id() == s->threadId)
        s->thread.detach();
    else
        s->thread.join();
    return MMSYSERR_NOERROR;
}

// Only sets the flag that `waveOutWrite` asks for, and preparing a header twice does no harm.
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, UINT size) {
    if (!findStream(hwo)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, UINT size) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    // The device thread changes the same flags under this lock, so a buffer is seen either still
    // queued or fully returned.
    std::lock_guard<std::mutex> guard(s->lock);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, UINT size) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->closing) return MMSYSERR_INVALHANDLE;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    header->lpNext = nullptr;
    // Counts whole frames only: 10 bytes at 4 a frame are 2 frames, and the last 2 bytes are not
    // played.
    const std::uint64_t frames = header->dwBufferLength / s->format.nBlockAlign;
    // An empty buffer gives the output nothing but is still queued, so its WOM_DONE comes in turn.
    if (frames)
        outputBackend().write(s->output, reinterpret_cast<const std::uint8_t*>(header->lpData),
                              frames * s->format.nBlockAlign, clockNow());
    s->written += frames;
    // The end is a running total of frames, to be compared with the back end's played count.
    // Buffers of 882 frames end at 882, 1764 and so on.
    s->queue.emplace_back(header, s->written);
    s->changed = true;
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->closing) return MMSYSERR_INVALHANDLE;
    // The back end is told only when the state changes, so pausing twice is harmless. The thread
    // is woken either way and drops the due time it was sleeping towards.
    if (!s->paused) outputBackend().pause(s->output, clockNow());
    s->paused = true;
    s->changed = true;
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->closing) return MMSYSERR_INVALHANDLE;
    if (s->paused) outputBackend().restart(s->output, clockNow());
    s->paused = false;
    // The due time was off during the pause, so the thread must work out a new one.
    s->changed = true;
    s->cv.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    std::unique_lock<std::mutex> lock(s->lock);
    if (s->closing) return MMSYSERR_INVALHANDLE;
    const std::int64_t now = clockNow();
    const OutputBackend& backend = outputBackend();
    backend.flush(s->output, now);
    // The played count goes on across a reset, so the total written is set back to it. With 661 of
    // 2205 frames played, the next buffer of 441 ends at 1102, and the position reads 0 again.
    s->written = s->positionBase = backend.played(s->output, now);
    // The flags change here, but the messages are left to the device thread, which keeps them in
    // order and off the caller's thread.
    for (auto& entry : s->queue) {
        markDone(entry.first);
        s->handedBack.push_back(entry.first);
    }
    s->queue.clear();
    const std::uint64_t ticket = ++s->resetsAsked;
    s->changed = true;
    s->cv.notify_all();
    // On the device thread this wait would never end, because that same thread gives the answer. A
    // reset made in a callback returns at once, and its WOM_DONE messages follow after the
    // callback.
    if (std::this_thread::get_id() != s->threadId)
        s->cv.wait(lock, [&] { return s->resetsDone >= ticket || !s->output; });
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* time, UINT size) {
    std::shared_ptr<Stream> s = findStream(hwo);
    if (!s) return MMSYSERR_INVALHANDLE;
    if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    std::uint64_t frames;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        if (!s->output) return MMSYSERR_INVALHANDLE;
        frames = outputBackend().played(s->output, clockNow()) - s->positionBase;
    }
    switch (time->wType) {
        case TIME_SAMPLES: time->u.sample = static_cast<DWORD>(frames); break;
        // 64-bit arithmetic, multiplied first: 661 frames at 22050 Hz are 29 ms. The answers
        // themselves are cut to 32 bits and wrap around.
        case TIME_MS: time->u.ms = static_cast<DWORD>(frames * 1000 / s->format.nSamplesPerSec); break;
        default:
            // Any other unit is answered in bytes, and the type is rewritten so that the caller
            // can tell.
            time->wType = TIME_BYTES;
            time->u.cb = static_cast<DWORD>(frames * s->format.nBlockAlign);
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD volume) {
    if (std::shared_ptr<Stream> s = findStream(hwo)) {
        s->volume = volume;
        return MMSYSERR_NOERROR;
    }
    // What is not an open stream may be a device number, and then the volume of the device is
    // meant.
    if (reinterpret_cast<std::uintptr_t>(hwo) >= outputBackend().devices) return MMSYSERR_INVALHANDLE;
    // `exchange` gives the old value in the same step, so a notice goes out only when the level
    // really changed.
    if (deviceLevels().volume.exchange(volume) != volume) notifyControlChange(kVolumeControlId);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT hwo, DWORD* volume) {
    if (!volume) return MMSYSERR_INVALPARAM;
    if (std::shared_ptr<Stream> s = findStream(hwo)) {
        *volume = s->volume;
        return MMSYSERR_NOERROR;
    }
    // Takes a stream or a device number, just as `waveOutSetVolume` does.
    if (reinterpret_cast<std::uintptr_t>(hwo) >= outputBackend().devices) return MMSYSERR_INVALHANDLE;
    *volume = deviceLevels().volume;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetID(HWAVEOUT hwo, UINT* device) {
    if (!findStream(hwo)) return MMSYSERR_INVALHANDLE;
    if (!device) return MMSYSERR_INVALPARAM;
    *device = 0;
    return MMSYSERR_NOERROR;
}
