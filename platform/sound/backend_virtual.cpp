// The "virtual" back end: a device that plays at the stream's sample rate on
// the multimedia clock and records every frame it played, with the time the
// frame began to play. Frames follow one another without a gap while the
// stream has some queued; after running dry or a pause the next frame starts
// when it is written or restarted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound/sound_internal.h"

namespace ztsound {
namespace {

struct Recordings {
    std::mutex lock;
    std::vector<zt_platform::RecordedStream> streams;
    unsigned files = 0;  // WAV files written so far
};

Recordings& recordings() {
    static Recordings* r = new Recordings;
    return *r;
}

struct VirtualOutput {
    Stream* stream;
    WAVEFORMATEX format;
    std::uint64_t rate;
    std::size_t frameBytes;
    // The bytes of frames [played, written), from pendingStart on.
    std::vector<std::uint8_t> pending;
    std::size_t pendingStart = 0;
    std::uint64_t written = 0;
    std::uint64_t played = 0;
    // Frame anchorFrame begins at anchor; those after it follow at the rate.
    std::int64_t anchor;
    std::uint64_t anchorFrame = 0;
    bool paused = false;
    std::uintptr_t recordId;  // the key of its recording (the stream)
    std::string wavPath;      // empty: no file
    std::vector<std::uint8_t> scratch;
};

std::int64_t startOf(const VirtualOutput& o, std::uint64_t frame) {
    return o.anchor + static_cast<std::int64_t>((frame - o.anchorFrame) * 10000000ull / o.rate);
}

zt_platform::RecordedStream* recordOf(Recordings& r, std::uintptr_t id) {
    for (auto& s : r.streams)
        if (s.stream == id) return &s;
    return nullptr;
}

// Plays what is due by now: the frames that ended by then move from the
// queue into the recording.
void advanceTo(VirtualOutput& o, std::int64_t now) {
    if (o.paused || o.played == o.written) return;
    std::uint64_t k = o.played;
    if (now > o.anchor) {
        const std::uint64_t guess = o.anchorFrame + static_cast<std::uint64_t>(now - o.anchor) * o.rate / 10000000ull;
        if (guess > k) k = guess;
    }
    if (k > o.written) k = o.written;
    while (k < o.written && startOf(o, k + 1) <= now) ++k;
    while (k > o.played && startOf(o, k) > now) --k;
    if (k == o.played) return;

    const std::size_t bytes = (k - o.played) * o.frameBytes;
    o.scratch.resize(bytes);
    renderFrames(*o.stream, o.pending.data() + o.pendingStart, o.scratch.data(), bytes);
    {
        Recordings& r = recordings();
        std::lock_guard<std::mutex> guard(r.lock);
        if (zt_platform::RecordedStream* rec = recordOf(r, o.recordId)) {
            rec->data.insert(rec->data.end(), o.scratch.begin(), o.scratch.end());
            for (std::uint64_t f = o.played; f < k; ++f) rec->frameTimes.push_back(startOf(o, f));
        }
    }
    o.pendingStart += bytes;
    o.played = k;
    if (o.pendingStart == o.pending.size()) {
        o.pending.clear();
        o.pendingStart = 0;
    } else if (o.pendingStart > (1u << 20) && o.pendingStart * 2 > o.pending.size()) {
        o.pending.erase(o.pending.begin(), o.pending.begin() + static_cast<std::ptrdiff_t>(o.pendingStart));
        o.pendingStart = 0;
    }
}

void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Best effort: a recording that cannot be written is reported and kept in
// memory.
void writeWav(const std::string& path, const zt_platform::RecordedStream& rec) {
    const WAVEFORMATEX& f = rec.format;
    const std::uint32_t size = static_cast<std::uint32_t>(rec.data.size());
    std::string head = "RIFF";
    putLe(head, 36 + size, 4);
    head += "WAVEfmt ";
    putLe(head, 16, 4);
    putLe(head, f.wFormatTag, 2);
    putLe(head, f.nChannels, 2);
    putLe(head, f.nSamplesPerSec, 4);
    putLe(head, f.nAvgBytesPerSec, 4);
    putLe(head, f.nBlockAlign, 2);
    putLe(head, f.wBitsPerSample, 2);
    head += "data";
    putLe(head, size, 4);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
              (rec.data.empty() || std::fwrite(rec.data.data(), 1, rec.data.size(), file) == rec.data.size());
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "virtual audio: cannot write the recording \"%s\"\n", path.c_str());
}

void* openVirtual(Stream& stream, std::int64_t now, MMRESULT*) {
    auto* o = new VirtualOutput;
    o->stream = &stream;
    o->format = streamFormat(stream);
    o->rate = o->format.nSamplesPerSec;
    o->frameBytes = o->format.nBlockAlign;
    o->anchor = now;
    o->recordId = streamId(stream);
    Recordings& r = recordings();
    std::lock_guard<std::mutex> guard(r.lock);
    zt_platform::RecordedStream rec{};
    rec.stream = o->recordId;
    rec.format = o->format;
    r.streams.push_back(std::move(rec));
    if (const char* dir = std::getenv("ZT_AUDIO_RECORD_DIR"); dir && *dir)
        o->wavPath = std::string(dir) + "/" + std::to_string(getpid()) + "-" + std::to_string(++r.files) + ".wav";
    return o;
}

void writeVirtual(void* output, const std::uint8_t* frames, std::size_t bytes, std::int64_t now) {
    auto& o = *static_cast<VirtualOutput*>(output);
    advanceTo(o, now);
    if (o.played == o.written && !o.paused) {
        // Ran dry: the new frames follow the last one without a gap if it is
        // still playing, else they start now.
        const std::int64_t end = startOf(o, o.written);
        o.anchor = end > now ? end : now;
        o.anchorFrame = o.written;
    }
    o.pending.insert(o.pending.end(), frames, frames + bytes);
    o.written += bytes / o.frameBytes;
}

std::uint64_t playedVirtual(void* output, std::int64_t now) {
    auto& o = *static_cast<VirtualOutput*>(output);
    advanceTo(o, now);
    return o.played;
}

std::int64_t playedByVirtual(void* output, std::uint64_t frames, std::int64_t now) {
    const auto& o = *static_cast<VirtualOutput*>(output);
    if (o.paused) return INT64_MAX;
    const std::int64_t at = startOf(o, frames);
    return at > now ? at : now;
}

void pauseVirtual(void* output, std::int64_t now) {
    auto& o = *static_cast<VirtualOutput*>(output);
    advanceTo(o, now);
    o.paused = true;
}

void restartVirtual(void* output, std::int64_t now) {
    auto& o = *static_cast<VirtualOutput*>(output);
    o.paused = false;
    o.anchor = now;
    o.anchorFrame = o.played;
}

void flushVirtual(void* output, std::int64_t now) {
    auto& o = *static_cast<VirtualOutput*>(output);
    advanceTo(o, now);
    o.pending.clear();
    o.pendingStart = 0;
    o.written = o.played;
    o.anchor = now;
    o.anchorFrame = o.played;
}

void closeVirtual(void* output, std::int64_t now) {
    auto* o = static_cast<VirtualOutput*>(output);
    advanceTo(*o, now);
    zt_platform::RecordedStream copy{};
    bool toFile = false;
    {
        Recordings& r = recordings();
        std::lock_guard<std::mutex> guard(r.lock);
        if (zt_platform::RecordedStream* rec = recordOf(r, o->recordId)) {
            rec->closed = true;
            if (!o->wavPath.empty()) {
                copy = *rec;
                toFile = true;
            }
        }
    }
    if (toFile) writeWav(o->wavPath, copy);
    delete o;
}

}  // namespace

const OutputBackend kVirtualBackend = {
    .name = "virtual",
    .devices = 1,
    .deviceName = "Virtual audio output",
    .open = openVirtual,
    .write = writeVirtual,
    .played = playedVirtual,
    .playedBy = playedByVirtual,
    .pause = pauseVirtual,
    .restart = restartVirtual,
    .flush = flushVirtual,
    .close = closeVirtual,
};

}  // namespace ztsound

std::vector<zt_platform::RecordedStream> zt_platform::virtualAudioRecording() {
    ztsound::Recordings& r = ztsound::recordings();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.streams;
}

void zt_platform::clearVirtualAudioRecording() {
    ztsound::Recordings& r = ztsound::recordings();
    std::lock_guard<std::mutex> guard(r.lock);
    r.streams.clear();
}
