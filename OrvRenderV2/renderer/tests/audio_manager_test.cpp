// The audio manager over real plug-ins into the player and the virtual
// sound device: the host tests' synthetic audio decoder for the error
// paths, the PCM plug-in for a tone sox made, heard back sample for sample;
// the synthetic beeps found in the recording by a Goertzel filter; the
// player's clock as a follower sees it against what the device plays.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "Bitstream.h"
#include "audio_support.h"
#include "audiomanager.h"
#include "decoding_support.h"
#include "fake_display.h"
#include "iplayaudio.h"
#include "mp3_snr.h"
#include "pcm_module.h"
#include "platform/sound/tests/sound_media.h"
#include "platform/win_time.h"
#include "renderer_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace decoding_test;
using namespace renderer_test;

namespace {

constexpr const char* kPcmMime = "audio/x-ztpcm-internal";
constexpr const char* kMp3Mime = "audio/x-ztmp3-internal";

// Runs one of Debian's programs; answers its standard output, or fails the
// test.
std::string runTool(const std::string& program, const std::vector<std::string>& args) {
    const zt_test::ProgramResult r = zt_test::runProgram({.program = program, .args = args, .built = false});
    EXPECT_TRUE(r.exitedWith(0)) << program << ": " << r.describe();
    return r.out;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames of the PCM plug-in ('subs' records of one substream) holding
// 16-bit mono samples, 20 ms apart.
std::vector<pcm_test::SubstreamRecord> pcmFrames(const std::vector<std::uint8_t>& samples, std::size_t frameBytes,
                                                 std::uint64_t firstTimestamp) {
    std::vector<pcm_test::SubstreamRecord> frames;
    std::uint64_t sequence = 1;
    for (std::size_t at = 0; at < samples.size(); at += frameBytes, ++sequence) {
        const std::size_t n = std::min(frameBytes, samples.size() - at);
        auto r = pcm_test::SubstreamRecord::frame(
            sequence, ZTCI_PICFLAG_KEY, std::vector<std::uint8_t>(samples.begin() + at, samples.begin() + at + n));
        r.header()->qwTimestamp = firstTimestamp + (sequence - 1) * 20000;
        r.header()->wSystemFlags = 0;
        frames.push_back(std::move(r));
    }
    return frames;
}

int take(AudioManager& m, pcm_test::SubstreamRecord& r) {
    return m.takeAudioFrame(zt_ci::ConstBitstream(reinterpret_cast<const ZTCIBitstream*>(r.bytes.data())));
}

// The 16-bit samples of a recording.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zt_platform::clearVirtualAudioRecording();
        // Best effort: every frame plays at the next poll.
        registry.setDword("AudioJitterAlgorithm", AJA_BESTEFFORT);
        player.reset(IPlayAudio::create(nullptr, 1.0));
        manager = std::make_unique<AudioManager>(&recipient);
        manager->setPlayAudio(player.get());
    }
    void TearDown() override {
        manager.reset();
        player.reset();
    }
    int feed(std::uint64_t sequence) {
        auto b = picture(sequence, 1000000 + 20000 * sequence);
        return manager->takeAudioFrame(*b);
    }
    void describeSynth() { manager->takeAudioInfo(audioInfo(8000, 1, 16, 160, kSynthAudioMime.c_str())); }

    DebugRegistry registry;
    RecordingRecipient recipient;
    std::unique_ptr<IPlayAudio> player;
    std::unique_ptr<AudioManager> manager;
    SynthHooks hooks;
};

}  // namespace

TEST_F(AudioManagerTest, AGapInTheSequenceIsTracedOnce) {
    registry.setDword("EnableFullJLog", 1);
    describeSynth();
    LogCapture log;
    for (std::uint64_t s : {5, 6, 8}) EXPECT_EQ(feed(s), 0);
    int said = 0;
    for (const JLogMsg& l : log.lines()) said += l.text.find("current stream index = 8, last = 6") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(manager->frameFormat().dwSamplesPerFrame, 160u);
    EXPECT_TRUE(player->isRendering());
}

TEST_F(AudioManagerTest, AFrameWithoutDataSwitchesToTheBeeps) {
    describeSynth();
    EXPECT_EQ(feed(1), 0);
    EXPECT_TRUE(player->isRendering());
    EXPECT_EQ(manager->takeAudioFrame(*synthetic(2)), 0);
    EXPECT_FALSE(player->isRendering());
    EXPECT_TRUE(player->isRenderingSynthetic());
    // Real audio again ends the beeps.
    EXPECT_EQ(feed(2), 0);
    EXPECT_FALSE(player->isRenderingSynthetic());
    EXPECT_TRUE(player->isRendering());
    // A frame without data of a kind that stands for nothing is only traced.
    EXPECT_EQ(manager->takeAudioFrame(*synthetic(5)), 0);
    EXPECT_FALSE(player->isRenderingSynthetic());
}

TEST_F(AudioManagerTest, AMissingDecoderIsReportedOncePerDescription) {
    manager->takeAudioInfo(audioInfo(8000, 1, 16, 160, "audio/x-zt-nothing"));
    EXPECT_EQ(feed(1), 2);
    EXPECT_EQ(feed(2), 2);
    EXPECT_EQ(recipient.decodersNotFound(2), 1);
    manager->takeAudioInfo(audioInfo(8000, 1, 16, 160, "audio/x-zt-nothing"));
    EXPECT_EQ(feed(3), 2);
    EXPECT_EQ(recipient.decodersNotFound(2), 2);
    EXPECT_EQ(recipient.decodersNotFound(1), 0);
    EXPECT_FALSE(player->isRendering());
}

TEST_F(AudioManagerTest, DecoderFailures) {
    struct Case {
        const char* name;
        const char* entry;
        std::vector<int> codes;
        int answer;
        const char* logged;
    } cases[] = {
        {"no frame format", "audio.getFrameFormat", {ZTCI_ERROR_NOT_AVAILABLE}, 2, "usable frame format"},
        {"a wrong picture once",
         "audio.decodeFrame",
         {ZTCI_ERROR_WRONG_PICTURE},
         0,
         "second call to decodePicture successful"},
        {"a wrong picture twice",
         "audio.decodeFrame",
         {ZTCI_ERROR_WRONG_PICTURE, ZTCI_ERROR_WRONG_PICTURE},
         2,
         "Could not decode the bitstream (error = -19)"},
        {"a decoder that does not start", "audio.start", {ZTCI_ERROR_NOT_AVAILABLE}, 2, "Could not start decoder"},
    };
    registry.setDword("EnableFullJLog", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks.clear();
        describeSynth();
        hooks.script(c.entry, c.codes);
        LogCapture log;
        EXPECT_EQ(feed(1), c.answer);
        EXPECT_TRUE(hasLine(log, c.logged));
    }
    // The failed check holds until a new description.
    hooks.clear();
    describeSynth();
    hooks.script("audio.getFrameFormat", {ZTCI_ERROR_NOT_AVAILABLE});
    EXPECT_EQ(feed(1), 2);
    EXPECT_EQ(feed(2), 2);
    describeSynth();
    EXPECT_EQ(feed(3), 0);
}

TEST_F(AudioManagerTest, AToneThroughThePcmPlugInIsHeardSampleForSample) {
    // 1 kHz at -6 dB, 16 kHz mono; the last frame is short.
    zt_test::TempDir dir("renderer_tone");
    const std::string path = dir.path() + "/tone.wav";
    zt_sound_test::runSox({"-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", path, "synth", "0.47",
                           "sine", "1000", "gain", "-6"});
    const zt_sound_test::Pcm tone = zt_sound_test::readWav(path);
    ASSERT_EQ(tone.format.nSamplesPerSec, 16000u);
    ASSERT_NE(tone.data.size() % 640, 0u);
    manager->takeAudioInfo(audioInfo(16000, 1, 16, 320, kPcmMime));
    auto frames = pcmFrames(tone.data, 640, 1000000);
    for (auto& f : frames) {
        ASSERT_EQ(take(*manager, f), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(22));
    }
    const std::size_t played = frames.size() * 640;
    ASSERT_TRUE(waitFor([&] { return playedBytes(16000) >= played; }));
    player->stopRendering();

    const std::vector<std::uint8_t> heard = lastStream(16000).data;
    ASSERT_EQ(heard.size(), played);
    // The input, then silence where the short frame ends: no click.
    EXPECT_TRUE(std::equal(tone.data.begin(), tone.data.end(), heard.begin()));
    const std::vector<std::int16_t> s = samplesOf(heard);
    EXPECT_TRUE(std::all_of(s.begin() + tone.data.size() / 2, s.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_GT(*std::min_element(s.begin(), s.end()), -32000);
}

TEST_F(AudioManagerTest, AnMp3FileLameMadeIsHeardAsFfmpegDecodesIt) {
    // 1 kHz at -6 dB, 22.05 kHz mono, coded by lame: frames of 576 samples.
    zt_test::TempDir dir("renderer_mp3");
    const std::string raw = dir.path() + "/tone.raw", mp3 = dir.path() + "/tone.mp3";
    zt_sound_test::runSox({"-n", "-r", "22050", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw,
                           "synth", "1", "sine", "1000", "gain", "-6"});
    runTool("lame", {"--quiet", "-r", "-s", "22.05", "--bitwidth", "16", "--signed", "--little-endian", "-m", "m", "-b",
                     "64", raw, mp3});
    // ffprobe cuts the file into its frames; ffmpeg decodes the reference.
    const std::vector<std::uint8_t> file = fileBytes(mp3);
    std::vector<pcm_test::SubstreamRecord> frames;
    std::istringstream packets(
        runTool("ffprobe", {"-v", "error", "-show_entries", "packet=pos,size", "-of", "compact=p=0", mp3}));
    std::uint64_t sequence = 1;
    for (std::string line; std::getline(packets, line);) {
        const std::size_t sizeAt = line.find("size="), posAt = line.find("pos=");
        if (sizeAt == std::string::npos || posAt == std::string::npos) continue;
        const std::size_t size = std::stoul(line.substr(sizeAt + 5)), pos = std::stoul(line.substr(posAt + 4));
        ASSERT_LE(pos + size, file.size());
        auto r = pcm_test::SubstreamRecord::frame(
            sequence, ZTCI_PICFLAG_KEY, std::vector<std::uint8_t>(file.begin() + pos, file.begin() + pos + size));
        r.header()->qwTimestamp = 1000000 + (sequence - 1) * 26122;
        r.header()->wSystemFlags = 0;
        frames.push_back(std::move(r));
        ++sequence;
    }
    ASSERT_GT(frames.size(), 30u);
    runTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", mp3, "-f", "s16le", dir.path() + "/ffmpeg.raw"});
    const std::vector<std::int16_t> reference = samplesOf(fileBytes(dir.path() + "/ffmpeg.raw"));

    manager->takeAudioInfo(audioInfo(22050, 1, 16, 576, kMp3Mime));
    std::size_t decoded = 0;
    for (auto& f : frames) {
        // The decoder's first frames only fill its buffer.
        if (take(*manager, f) == 0) decoded += 576 * 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(27));
    }
    ASSERT_GT(decoded, (frames.size() - 3) * 576 * 2);
    ASSERT_TRUE(waitFor([&] { return playedBytes(22050) >= decoded; }));
    player->stopRendering();
    const std::vector<std::uint8_t> heard = lastStream(22050).data;
    ASSERT_EQ(heard.size(), decoded);
    const double snr = mp3_test::alignedSnr(samplesOf(heard), reference, 1);
    EXPECT_GE(snr, 40.0);
    RecordProperty("snr_ffmpeg", std::to_string(snr));
}

// ---- the beeps ----

namespace {

// Runs of 125-sample windows that hold the beep's tone, in the first
// `samples` of a recording: their lengths in windows.
std::vector<int> toneRuns(const std::vector<std::uint8_t>& recording, std::size_t samples) {
    const std::vector<std::int16_t> s = samplesOf(recording);
    std::vector<int> runs;
    int run = 0;
    for (std::size_t at = 0; at + 125 <= std::min(samples, s.size()); at += 125) {
        const std::vector<double> window(s.begin() + at, s.begin() + at + 125);
        const double power =
            zt_sound_test::goertzelPower(window, IPlayAudio::kSyntheticRate, IPlayAudio::kSyntheticToneHz);
        // A full-scale tone over 125 samples gives (peak x 125 / 2)^2.
        const bool tone = power > 0.1 * std::pow(IPlayAudio::kSyntheticPeak * 125.0 / 2, 2);
        if (tone) {
            ++run;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run) runs.push_back(run);
    return runs;
}

// The tone blocks sox finds in the first `samples` of a WAV file: it cuts
// the file at every silence of 50 ms into parts, those of tone last over
// 100 ms.
int soxToneBlocks(const std::string& wav, std::size_t samples) {
    const std::string head = wav + ".head.wav", parts = wav + ".parts";
    std::filesystem::create_directory(parts);
    // Trimmed first: the chain after "restart" runs again for every part.
    zt_sound_test::runSox({wav, head, "trim", "0", std::to_string(samples) + "s"});
    zt_sound_test::runSox(
        {head, parts + "/part.wav", "silence", "1", "0.01", "1%", "1", "0.05", "1%", ":", "newfile", ":", "restart"});
    int blocks = 0;
    for (const auto& entry : std::filesystem::directory_iterator(parts)) {
        const zt_sound_test::Pcm part = zt_sound_test::readWav(entry.path().string());
        if (part.format.nSamplesPerSec && part.data.size() / 2 > part.format.nSamplesPerSec / 10) ++blocks;
    }
    return blocks;
}

// The first WAV file the virtual device wrote of a stream at a rate.
std::string firstWavAt(const std::string& folder, unsigned rate) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    // Named <process>-<number>.wav, numbered in opening order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        const auto number = [](const std::filesystem::path& p) {
            const std::string stem = p.stem().string();
            return std::stoul(stem.substr(stem.find('-') + 1));
        };
        return number(a) < number(b);
    });
    for (const auto& f : files)
        if (zt_sound_test::readWav(f.string()).format.nSamplesPerSec == rate) return f.string();
    return {};
}

}  // namespace

TEST_F(AudioManagerTest, TheBeepsTellTheKindOfTheMissingFrames) {
    // The device also writes every stream it closes as a WAV file.
    zt_test::TempDir recordings("renderer_beeps");
    ::setenv("ZT_AUDIO_RECORD_DIR", recordings.path().c_str(), 1);
    // N: two tone blocks of 1250 samples in a pattern of 7500, whose first
    // pass plays 46 whole chunks of 160.
    EXPECT_EQ(manager->takeAudioFrame(*synthetic(2)), 0);
    ASSERT_TRUE(waitFor([&] { return playedBytes(8000) >= 7360 * 2; }));
    const std::vector<int> n = toneRuns(lastStream(8000).data, 7360);
    EXPECT_EQ(n, (std::vector<int>{10, 10}));

    // C: another kind restarts the thread on a new stream, with one tone.
    const std::size_t streams = zt_platform::virtualAudioRecording().size();
    EXPECT_EQ(manager->takeAudioFrame(*synthetic(4)), 0);
    // The new stream is the last one once its 8 kHz half is open.
    std::vector<std::uint8_t> d;
    ASSERT_TRUE(waitFor([&] {
        const auto all = zt_platform::virtualAudioRecording();
        if (all.size() <= streams || all.back().format.nSamplesPerSec != 8000) return false;
        d = all.back().data;
        return d.size() >= 4960 * 2;
    }));
    EXPECT_EQ(toneRuns(d, 4960), (std::vector<int>{10}));
    player->stopRenderingSynthetic();
    EXPECT_FALSE(player->isRenderingSynthetic());
    ::unsetenv("ZT_AUDIO_RECORD_DIR");

    // The outside count, of the N stream's file: two blocks in its first
    // pattern.
    const std::string wav = firstWavAt(recordings.path(), 8000);
    ASSERT_FALSE(wav.empty());
    EXPECT_EQ(soxToneBlocks(wav, 7360), 2);
}

TEST(SyntheticBeepsWithoutADevice, TheThreadIdlesAndStopsAtOnce) {
    // The sound layer picks its back end once per process: the program runs
    // itself again for this test without a device.
    const char* audio = std::getenv("ZT_DECODING_TESTS_AUDIO");
    if (!audio || std::string(audio) != "none") {
        const zt_test::ProgramResult r =
            zt_test::runProgram({.program = std::filesystem::read_symlink("/proc/self/exe").string(),
                                 .args = {"--gtest_filter=SyntheticBeepsWithoutADevice.TheThreadIdlesAndStopsAtOnce"},
                                 .env = {"ZT_DECODING_TESTS_AUDIO=none"}});
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
        return;
    }
    ASSERT_STREQ(zt_platform::audioBackendName(), "none");
    std::unique_ptr<IPlayAudio> player(IPlayAudio::create(nullptr, 1.0));
    player->writerSetFrameSynthetic(FrameDescriptor(1000, 0, ZTCI_PICFLAG_EMPTY, 2, 0, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    // A thread that spun instead of idling would take most of the second;
    // one that missed its stop flag would hold the stop for its whole pass.
    // Both bounds leave room for a loaded machine.
    EXPECT_LT(cpu, 0.2) << "seconds of processor in one second";
    const auto start = std::chrono::steady_clock::now();
    player->stopRenderingSynthetic();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(player->isRenderingSynthetic());
}

// ---- the master clock ----

namespace {

// Outlives the player of the fixture, which tells it of the end.
class RecordingFollower : public IMasterAlgo::INotificationRecipient {
public:
    void setExternalMasterAlgorithmObject(IMasterAlgo* master) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_told.push_back(master);
    }
    std::vector<IMasterAlgo*> told() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_told;
    }

private:
    std::mutex m_mutex;
    std::vector<IMasterAlgo*> m_told;
};

// The multimedia clock's now, in its 100-ns units.
std::int64_t multimediaNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

TEST_F(AudioManagerTest, TheMasterClockIsTheSampleTheDevicePlays) {
    // The default algorithm, which polls twice a frame and keeps the device
    // ahead; every frame holds its own number as its samples, so that the
    // sample playing tells its frame whatever the algorithm dropped.
    registry.setDword("AudioJitterAlgorithm", 0);
    manager->setPlayAudio(nullptr);
    player.reset(IPlayAudio::create(nullptr, 1.0));
    manager->setPlayAudio(player.get());
    static RecordingFollower follower;
    player->setMasterAlgorithmRecipient(&follower);
    const unsigned rate = 16000;
    const std::uint64_t firstTimestamp = 5000000;
    manager->takeAudioInfo(audioInfo(rate, 1, 16, 320, kPcmMime));
    std::vector<std::uint8_t> samples;
    for (int frame = 0; frame < 75; ++frame)  // 1.5 s
        for (int i = 0; i < 320; ++i) {
            const auto v = static_cast<std::int16_t>(100 + frame);
            samples.insert(samples.end(), reinterpret_cast<const std::uint8_t*>(&v),
                           reinterpret_cast<const std::uint8_t*>(&v) + 2);
        }
    auto frames = pcmFrames(samples, 640, firstTimestamp);
    // A head start of three frames: two go to the device at once, so that a
    // clock that forgot what waits there would run 40 ms ahead of the sound.
    constexpr std::size_t kHeadStart = 3;
    std::size_t next = 0;
    for (; next < kHeadStart; ++next) ASSERT_EQ(take(*manager, frames[next]), 0);
    const auto told = follower.told();
    ASSERT_FALSE(told.empty());
    IMasterAlgo* master = told.back();
    ASSERT_NE(master, nullptr);

    std::vector<std::int64_t> differences;
    const auto start = std::chrono::steady_clock::now();
    for (; next < frames.size(); ++next) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (next - kHeadStart + 1)));
        ASSERT_EQ(take(*manager, frames[next]), 0);
        if (next < 20 || next % 3) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (next % 4)));  // anywhere in a frame
        const std::uint64_t clock = master->getCurrentTimestamp();
        const std::int64_t now = multimediaNow();
        // The sample playing now: the device records a buffer once it ended,
        // so on from the last sample recorded at the rate.
        const zt_platform::RecordedStream s = lastStream(rate);
        const std::vector<std::int16_t> heard = samplesOf(s.data);
        if (heard.empty()) continue;
        const int frame = heard.back() - 100;
        std::size_t inFrame = 0;
        while (inFrame < heard.size() && heard[heard.size() - 1 - inFrame] == heard.back()) ++inFrame;
        const std::int64_t sampleTime = static_cast<std::int64_t>(firstTimestamp) + frame * 20000 +
                                        static_cast<std::int64_t>(inFrame - 1) * 1000000 / rate +
                                        (now - s.frameTimes.back()) / 10;
        differences.push_back(static_cast<std::int64_t>(clock) - sampleTime);
    }
    player->stopRendering();
    ASSERT_GE(differences.size(), 5u);
    std::sort(differences.begin(), differences.end());
    const std::int64_t median = differences[differences.size() / 2];
    // The device's backlog is counted in whole buffers, the one playing
    // among them: the clock trails the sound by the part of that buffer
    // already played, under a frame (about 10 ms at the median on a quiet
    // machine), and never leads it. A loaded machine's late polls only make
    // it seem to trail further (a median of -91 ms was seen beside a
    // benchmark), so the lower bound is generous; the upper one is the check.
    RecordProperty("median_clock_minus_sound_us", std::to_string(median));
    EXPECT_GE(median, -200000) << "µs between the clock and the sound";
    EXPECT_LE(median, 5000) << "µs between the clock and the sound";
    // The follower lost the algorithm before it went.
    EXPECT_EQ(follower.told().back(), nullptr);
    player->setMasterAlgorithmRecipient(nullptr);
}
