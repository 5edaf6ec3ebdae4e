// Speed of the MP3 plug-in: a 60 s, 128 kbit/s stereo file decoded frame by
// frame through the plug-in's tables beside `lame --decode` (the same LAME
// decoder; goal: within 1.2 times its time) and `ffmpeg -i f.mp3 -f null -`
// on the same file, and 60 s of 16-bit stereo PCM encoded through the
// plug-in beside the `lame` program at the same settings (128 kbit/s CBR,
// joint stereo, quality 5, no bit reservoir, no Info tag; goal: at least
// 0.9 times its speed). The programs' times include their start; the rounds
// interleave (interleave.h).
//
//   mp3_bench [rounds]
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AudioInfoNoXml.h"
#include "MP3/jmp3.h"
#include "ZTCIRawAudio.h"
#include "ZTCodecInterface.h"
#include "interleave.h"

using Clock = std::chrono::steady_clock;

namespace {

// Times an MP3 plug-in, loaded with dlopen, against command-line programs on the same generated 60
// s of sound. main() makes the PCM and MP3 files, loads both into memory and cuts the MP3 into one
// record per frame with records(). Each timed round obtains a new instance from a factory, sets it
// up with a Description, feeds it all frames through its function tables and releases it. A failed
// step turns the round's time into -1, and main() then stops with an error.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class F>
double seconds(F&& work) {
    const auto start = Clock::now();
    // Failed work gives -1, a value no real measurement can have, so a round that broke off early
    // cannot pass for a fast one.
    if (!work()) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One record per frame: header, one-entry substream list, the frame.
std::vector<std::vector<uint8_t>> records(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    // An ID3v2 tag stores its size in four bytes of seven bits each, not counting its own 10-byte
    // header. Size bytes 0, 0, 2, 1 mean 257, so the audio starts at 267.
    if (file.size() >= 10 && std::memcmp(file.data(), "ID3", 3) == 0)
        at = 10 + ((size_t(file[6]) << 21) | (size_t(file[7]) << 14) | (size_t(file[8]) << 7) | file[9]);
    uint64_t sequence = 0;
    while (at + 4 <= file.size()) {
        int bitRate = 0, version = 0, rate = 0;
        bool padding = false;
        // Parsing ends at the first position without a usable header, such as a tag after the
        // audio; a bit rate of 0 would give no frame length to step by.
        if (!JMP3::parseFrameHeader(&file[at], &bitRate, &version, &rate, nullptr, &padding, nullptr) || !bitRate)
            break;
        int bytes = 0;
        JMP3::frameLength(rate, bitRate, version, nullptr, &bytes);
        // The padding bit lengthens a frame by one byte. At 128 kbit/s and 44.1 kHz frames are 417
        // or 418 bytes, and missing it would put the next header off by one.
        const size_t len = size_t(bytes) + (padding ? 1 : 0);
        // A frame cut off by the end of the file is dropped, which also keeps the copy below
        // inside the file's bytes.
        if (at + len > file.size()) break;
        // The first 64 bytes hold the header and substream list, the frame follows: 418 bytes make
        // a record of 482. Zero filling leaves the header fields not set below at 0.
        std::vector<uint8_t> r(64 + len, 0);
        auto* bs = reinterpret_cast<ZTCIBitstream*>(r.data());
        bs->wFlags = ZTCI_PICFLAG_KEY;
        bs->dwFormat = ZTCI_FMT_SUBSTREAM;
        bs->dwVersion = ZTCI_API_VERSION;
        bs->dwAllocatedSize = static_cast<uint32_t>(r.size());
        bs->dwDataOffset = ZTCI_BITSTREAM_HEADER_SIZE;
        bs->qwSequenceNumber = sequence++;
        bs->sData.sSubstream.dwNumPackets = 1;
        // Counted from the start of the record; it must agree with the position the frame is
        // copied to below.
        bs->sData.sSubstream.asSubstreams[0].dwOffset = 64;
        bs->sData.sSubstream.asSubstreams[0].dwSize = static_cast<uint32_t>(len);
        std::memcpy(r.data() + 64, &file[at], len);
        out.push_back(std::move(r));
        at += len;
    }
    return out;
}

// A flat description of 44.1 kHz 16-bit stereo, 1152 samplings a frame.
struct Description {
    zt_ci::ZTAudioInfoNoXml owner;
    // Obtained from owner, so the Description has to stay alive while a decoder or encoder uses
    // it.
    const ZTCIAudioInfo* info;
    explicit Description(const char* mime) {
        owner.reset();
        owner.setSamplingRate(44100);
        owner.setBitsPerSample(16);
        owner.setNumberOfChannels(2);
        owner.setSamplingsPerFrame(1152);
        owner.setMIMEType(mime);
        owner.setXMLStreamParams("");
        info = owner.getZTCIAudioInfoPtr();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // mkdtemp() replaces the X characters in place, so this must be a writable array, and folder
    // points into it.
    char folderTemplate[] = "/tmp/mp3-bench-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (!folder) return 1;
    const std::string dir = folder, pcm = dir + "/in.raw", mp3 = dir + "/in.mp3";
    // The MP3 is made from the PCM file, so lame runs only if ffmpeg succeeded. 60 s of 16-bit
    // stereo at 44.1 kHz come to 10584000 bytes.
    if (!shell("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=exprs=0.4*sin(2*PI*440*t)+0.1*sin(2*PI*5000*t)"
               "|0.3*sin(2*PI*660*t):s=44100:d=60' -f s16le " +
               pcm) ||
        !shell("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 " + pcm + " " + mp3)) {
        std::fprintf(stderr, "ffmpeg or lame could not make the stream\n");
        return 1;
    }
    // RTLD_NOW resolves all symbols here, so a missing one fails the load instead of a timed
    // round; RTLD_LOCAL keeps the plug-in's symbols out of later lookups by other libraries.
    void* module = dlopen(ZT_MP3_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "the plug-in did not load: %s\n", dlerror());
        return 1;
    }
    auto decoderFactory = reinterpret_cast<ZTCIAudioDecoderFactoryFn>(dlsym(module, ZTCI_EXPORT_AUDIO_DECODER_FACTORY));
    auto encoderFactory = reinterpret_cast<ZTCIAudioEncoderFactoryFn>(dlsym(module, ZTCI_EXPORT_AUDIO_ENCODER_FACTORY));
    // Both files are read before any timing, so the plug-in's rounds contain no file access, while
    // the programs read their input within theirs.
    const std::vector<std::vector<uint8_t>> frames = records(readFile(mp3));
    const std::vector<uint8_t> samples = readFile(pcm);

    // Decoding: a new decoder per round, every frame through its table.
    auto decodeOurs = [&]() {
        return seconds([&] {
            ZTCIInstance* p = nullptr;
            if (decoderFactory("audio/x-ztmp3-internal", ZTCI_API_VERSION, &p) != ZTCI_RET_OK) return false;
            const auto& common = *p->psCommon;
            const auto& kind = *static_cast<const ZTCIAudioDecoderFunctions*>(p->psFunctions);
            Description d("audio/x-ztmp3-internal");
            // Room for one decoded frame: 1152 samplings * 2 channels * 2 bytes = 4608. Each frame
            // overwrites the one before.
            std::vector<uint8_t> buffer(4608);
            ZTCIRawAudioFrame frame{};
            frame.pData = buffer.data();
            // The && chain keeps the calls in order and stops at the first failure; start comes
            // last, once the output frame is set.
            bool ok = common.initAudio(p, d.info) == 0 && common.setup(p, "") == 0 &&
                      kind.setOutputRawFrame(p, &frame) == 0 && kind.start(p) == 0;
            for (const auto& r : frames) {
                if (!ok) break;
                const int code = kind.decodeFrame(p, reinterpret_cast<const ZTCIBitstream*>(r.data()));
                // Preroll counts as success because a decoder may take in a frame before it has a
                // picture to return; any other code ends the round.
                ok = code == ZTCI_RET_PICTURE || code == ZTCI_RET_PREROLL;
            }
            // Reached after a failure too, so each instance that was made is released.
            common.release(p);
            return ok;
        });
    };
    bench::Interleaved lame, ffmpeg;
    // The plug-in is timed anew against each program, so each comparison has its own set of
    // plug-in rounds taken under the same conditions as its reference.
    if (!bench::interleave(
            rounds, decodeOurs,
            [&] { return seconds([&] { return shell("lame --quiet --decode -t " + mp3 + " /dev/null"); }); }, lame) ||
        !bench::interleave(
            rounds, decodeOurs,
            [&] {
                return seconds([&] { return shell("ffmpeg -nostdin -v error -threads 1 -i " + mp3 + " -f null -"); });
            },
            ffmpeg)) {
        std::fprintf(stderr, "a decoding round failed\n");
        return 1;
    }
    std::printf("%zu frames (60 s, 128 kbit/s, 44.1 kHz stereo)\n", frames.size());
    bench::report("decoding 60 s", "ZTCI_MP3 through its tables", "lame --decode (same LAME decoder)", lame);
    bench::report("decoding 60 s", "ZTCI_MP3 through its tables", "ffmpeg -i f.mp3 -f null - (one thread)", ffmpeg);
    // A ratio of times, so lower is better: 0.30 s against 0.25 s gives exactly the limit of 1.2.
    const double decodeTime = lame.ours.median() / lame.reference.median();
    std::printf("  goal: within 1.2x of lame --decode's time: %.3fx %s\n", decodeTime,
                decodeTime <= 1.2 ? "met" : "missed");

    // Encoding: a new encoder per round, 1152 samplings a frame.
    const size_t frameBytes = 1152 * 4;
    auto encodeOurs = [&]() {
        return seconds([&] {
            ZTCIInstance* p = nullptr;
            if (encoderFactory("audio/x-ztmp3", ZTCI_API_VERSION, &p) != ZTCI_RET_OK) return false;
            const auto& common = *p->psCommon;
            const auto& kind = *static_cast<const ZTCIAudioEncoderFunctions*>(p->psFunctions);
            Description d("audio/x-ztmp3");
            ZTCIRawAudioFrame frame{};
            frame.dwChannels = 2;
            frame.dwSampleSize = 2;
            frame.dwSamplings = 1152;
            // 4672 bytes are 64 for the header area plus 4608, the size of one uncompressed frame.
            std::vector<uint8_t> record(4672, 0);
            auto* bs = reinterpret_cast<ZTCIBitstream*>(record.data());
            bool ok = common.initAudio(p, d.info) == 0 && common.setup(p, "") == 0 && kind.start(p) == 0 &&
                      kind.setInputRawFrame(p, &frame) == 0;
            // Only whole frames are encoded: 10584000 bytes give 2296 frames, and the last 4032
            // bytes are left out.
            for (size_t at = 0; ok && at + frameBytes <= samples.size(); at += frameBytes) {
                // The encoder is pointed straight at the samples without a copy. The cast is
                // needed because pData is not const, and the buffer must only be read, since later
                // rounds use it again.
                frame.pData = const_cast<uint8_t*>(samples.data() + at);
                // Set before each call because the same record receives every frame.
                bs->dwAllocatedSize = static_cast<uint32_t>(record.size());
                // Every call has to return a stream frame; one that only takes in samples would
                // end the round as failed.
                ok = kind.encodeFrame(p, bs) == ZTCI_RET_STREAM;
            }
            common.release(p);
            return ok;
        });
    };
    bench::Interleaved encode;
    if (!bench::interleave(
            rounds, encodeOurs,
            [&] {
                return seconds([&] {
                    return shell(
                        "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 --cbr -q 5 "
                        "--nores -t " +
                        pcm + " /dev/null");
                });
            },
            encode)) {
        std::fprintf(stderr, "an encoding round failed\n");
        return 1;
    }
    bench::report("encoding 60 s", "ZTCI_MP3 through its tables", "lame -b 128 --cbr -q 5 --nores", encode);
    // A ratio of speeds, so here higher is better, unlike the time ratio used for decoding.
    std::printf("  goal: at least 0.9x lame's speed: %.3fx %s\n", encode.speedRatio(),
                encode.speedRatio() >= 0.9 ? "met" : "missed");
    // The files go first because rmdir() removes only an empty folder.
    std::remove(pcm.c_str());
    std::remove(mp3.c_str());
    rmdir(folder);
    // Unloaded last: the factories and function tables lie in the module, and every instance has
    // been released by now.
    dlclose(module);
    return 0;
}
