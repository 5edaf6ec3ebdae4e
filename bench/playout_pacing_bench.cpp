// Playout pacing on the real clock: ffmpeg's 25 pictures a second with MP2
// audio, cut into the recorder's chunks with their headers, through the
// MPEG-4 translator into the playout controller (its own 10 ms waitable
// timer, the performance counter); the sink stamps every item with the
// monotonic clock. Printed: the pictures' mean output interval, its
// standard deviation, the worst lateness of pictures and of audio against
// the stream's clock and the drift (output span less timestamp span),
// beside the same figures of the stream's own timestamps from the same run.
//
//   playout_pacing_bench [seconds]     (default 60)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CIMpeg4Translator.h"
#include "ChunkHeader.h"
#include "MetaData.h"
#include "OrvRenderV2/stream/tests/discarding_output.h"
#include "MonotonicClock.h"
#include "PlayoutController.h"
#include "VideoInfo.h"
#include "OrvRenderV2/stream/tests/chunk_feed.h"
#include "program_stream.h"
#include "tests/media/program_stream_units.h"

namespace {

struct Stamp {
    bool picture;
    std::uint64_t timestamp;
    std::uint64_t at;
};

// Keeps the time of every item it is handed.
class StampingSink : public stream_test::DiscardingOutput {
public:
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        note(true, frame->getTimestamp());
        delete frame;
        return 0;
    }
    int takeAudioFrame(zt_ci::Bitstream* frame) override {
        note(false, frame->getTimestamp());
        delete frame;
        return 0;
    }

    std::vector<Stamp> stamps() {
        std::lock_guard<std::mutex> hold(lock);
        return log;
    }

private:
    void note(bool picture, std::uint64_t ts) {
        const std::uint64_t at = kt::systemMonotonicClock().nowMicroseconds();
        std::lock_guard<std::mutex> hold(lock);
        log.push_back({picture, ts, at});
    }
    std::mutex lock;
    std::vector<Stamp> log;
};

struct Figures {
    double meanMs = 0, deviationMs = 0, driftMs = 0;
};

// Of a series of times in microseconds: the intervals' mean and standard
// deviation, and span less the reference span.
Figures figuresOf(const std::vector<std::uint64_t>& times, std::uint64_t referenceSpan) {
    Figures f;
    if (times.size() < 2) return f;
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) intervals.push_back((times[i] - times[i - 1]) / 1000.0);
    for (double v : intervals) f.meanMs += v;
    f.meanMs /= static_cast<double>(intervals.size());
    for (double v : intervals) f.deviationMs += (v - f.meanMs) * (v - f.meanMs);
    f.deviationMs = std::sqrt(f.deviationMs / static_cast<double>(intervals.size()));
    f.driftMs = (static_cast<double>(times.back() - times.front()) - static_cast<double>(referenceSpan)) / 1000.0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    char folderTemplate[] = "/tmp/playout_pacing_XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    const std::string path = std::string(folder) + "/stream.vob";
    std::printf("Making %d s of 704x576 MPEG-4 at 25 pictures a second with MP2 audio (ffmpeg)...\n", seconds);
    if (!bench::makeProgramStream(folder, seconds, path)) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> vob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::system((std::string("rm -rf ") + folder).c_str());

    zt_media::ChunkOptions options;
    options.startTime = 2113207200ull * 1000000;
    options.bitRate = 4000000;
    const auto chunks = zt_media::chunkStream(vob, options);

    StampingSink sink;
    kt::PlayoutController controller(&sink);  // the performance counter, its own 10 ms timer
    controller.init();
    kt::CIMpeg4Translator translator(&controller);
    translator.enableAudio(true);
    stream_test::feedChunks(translator, chunks);
    translator.finish();
    const std::size_t queued = controller.getQueue().size();
    std::printf("Playing %zu items of %zu chunks on the real clock...\n", queued, chunks.size());
    controller.play();
    while (!controller.getQueue().isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    controller.reset();

    const std::vector<Stamp> stamps = sink.stamps();
    std::vector<std::uint64_t> outTimes, streamTimes;
    for (const Stamp& s : stamps) {
        if (!s.picture) continue;
        outTimes.push_back(s.at);
        streamTimes.push_back(s.timestamp);
    }
    if (outTimes.size() < 2) {
        std::fprintf(stderr, "too few pictures played (%zu)\n", outTimes.size());
        return 1;
    }
    // Lateness against the stream's clock: each item's output time less its
    // timestamp, less the earliest such difference of a picture (the
    // picture that went out most on time). Audio goes out in the stream's
    // order, as late as its muxing puts it behind the pictures.
    std::int64_t onTime = INT64_MAX, latestPicture = INT64_MIN, latestAudio = INT64_MIN;
    for (const Stamp& s : stamps)
        if (s.picture)
            onTime = std::min(onTime, static_cast<std::int64_t>(s.at) - static_cast<std::int64_t>(s.timestamp));
    for (const Stamp& s : stamps) {
        const std::int64_t late = static_cast<std::int64_t>(s.at) - static_cast<std::int64_t>(s.timestamp) - onTime;
        (s.picture ? latestPicture : latestAudio) = std::max(s.picture ? latestPicture : latestAudio, late);
    }
    const std::uint64_t streamSpan = streamTimes.back() - streamTimes.front();
    const Figures ours = figuresOf(outTimes, streamSpan);
    const Figures reference = figuresOf(streamTimes, streamSpan);

    std::printf("\n%zu pictures, %zu audio frames played\n", outTimes.size(), stamps.size() - outTimes.size());
    std::printf("%-28s %14s %14s\n", "", "playout", "stream clock");
    std::printf("%-28s %11.3f ms %11.3f ms\n", "mean picture interval", ours.meanMs, reference.meanMs);
    std::printf("%-28s %11.3f ms %11.3f ms\n", "standard deviation", ours.deviationMs, reference.deviationMs);
    std::printf("%-28s %11.3f ms %11.3f ms\n", "worst picture lateness", latestPicture / 1000.0, 0.0);
    std::printf("%-28s %11.3f ms %11.3f ms\n", "worst audio lateness", latestAudio / 1000.0, 0.0);
    std::printf("%-28s %11.3f ms %11.3f ms\n", "drift over the span", ours.driftMs, reference.driftMs);
    // How much of the deviation is the machine: intervals off by a whole
    // tick or more are wake-ups the scheduler delayed.
    std::size_t offByATick = 0;
    for (std::size_t i = 1; i < outTimes.size(); ++i) {
        const double interval = (outTimes[i] - outTimes[i - 1]) / 1000.0;
        if (std::fabs(interval - 40.0) >= 10.0) ++offByATick;
    }
    std::printf("%-28s %11zu    %11d\n", "intervals a tick or more off", offByATick, 0);
    std::printf("\ngoals: deviation < 2 ms, |drift| <= 10 ms, pictures late by less than one tick (10 ms)\n");
    const bool met = ours.deviationMs < 2.0 && std::fabs(ours.driftMs) <= 10.0 && latestPicture < 10000;
    std::printf("%s\n", met ? "goals met" : "goals NOT met");
    return 0;
}
