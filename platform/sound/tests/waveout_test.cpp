// Wave-out on the virtual device: what is written is played sample for
// sample at the sample rate, buffers come back after their last sample, and
// pause, reset and close behave as callers rely on.
#include <dirent.h>

#include <cstdlib>
#include <regex>

#include "platform/sound/tests/sound_fixture.h"
#include "platform/tests/test_windows.h"
#include "tests/support/temp_dir.h"

using namespace zt_sound_test;

namespace {

// Plays sox-made tones through the wave-out calls and checks what came out against
// `RecordedStream`, which holds the bytes, the play time of each frame and whether the stream was
// closed. The `VirtualDevice` cases move a manual clock themselves, so buffer returns and frame
// times can be compared exactly, while the last case runs on the real counter and allows some
// slack. Tests follow one path: make a tone, open a stream, cut the tone into 20 ms `Buffers`,
// write them, let time pass, close, then read the recording by the old handle. Messages are
// gathered by `Callbacks`, or by a window handler where delivery by posting is tested. Times are
// in units of 100 ns, so `kSecond` is ten million.
constexpr std::int64_t kSecond = 10000000;

// Multiplies before dividing, so rounding down loses less than one unit and never adds up over
// frames. At 44100 Hz frame 1 starts 226 units after `t0`, and frame 441 exactly 100000 units, or
// 10 ms, after it.
std::int64_t frameStart(std::int64_t t0, std::uint64_t frame, std::uint64_t rate) {
    return t0 + static_cast<std::int64_t>(frame * kSecond / rate);
}

// `callbacks` goes in as the instance value and is used from the stream's device thread, so it
// must outlive the stream. A failed open is only recorded as a failure, and the null handle is
// still returned.
HWAVEOUT openStream(const WAVEFORMATEX& format, Callbacks& callbacks) {
    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Callbacks::onWave),
                          reinterpret_cast<DWORD_PTR>(&callbacks), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return hwo;
}

// The order is whatever `readdir` gives, so callers must not rely on it. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> wavFiles(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) found.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    return found;
}

// `label` is pasted into a regular expression, so the caller escapes characters such as
// parentheses. A missing label answers -1, which the comparisons in this file then reject.
double statValue(const std::string& report, const std::string& label) {
    std::smatch m;
    if (!std::regex_search(report, m, std::regex(label + R"(:\s*(-?[0-9.]+))"))) return -1;
    return std::stod(m[1]);
}

class VirtualDevice : public ManualClockCase {};

TEST_F(VirtualDevice, SoxToneIsRecordedSampleForSampleOnTheSampleRateGrid) {
    zt_test::TempDir dir("zt_sound");
    // Set before the stream is opened and removed after it is closed, so that the recording of
    // this stream lands in the temporary folder and later tests do not write there.
    ASSERT_EQ(setenv("ZT_AUDIO_RECORD_DIR", dir.path().c_str(), 1), 0);
    const Pcm tone = soxTone(dir.path(), 1000, 44100, 2, 2.0);
    ASSERT_EQ(tone.data.size(), 88200u * 4);
    Callbacks callbacks(&clock);
    HWAVEOUT hwo = openStream(tone.format, callbacks);
    Buffers buffers(tone, 20);
    // 20 ms at 44100 Hz is 882 frames, and 88200 frames make exactly 100 such buffers.
    ASSERT_EQ(buffers.size(), 100u);
    const std::int64_t t0 = clock.now();
    buffers.writeAll(hwo);
    // In steps finer than a buffer, so that a buffer handed back early shows.
    for (int step = 0; step < 2001; ++step) clock.advanceMs(1);
    // 2000 steps cover the two seconds of tone. The extra millisecond lets the clock pass the end
    // of the last buffer.
    ASSERT_EQ(callbacks.count(WOM_DONE), 100u);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    unsetenv("ZT_AUDIO_RECORD_DIR");

    const zt_platform::RecordedStream rec = recordingOf(hwo);
    EXPECT_TRUE(rec.closed);
    EXPECT_TRUE(rec.data == tone.data) << "recorded " << rec.data.size() << " bytes of " << tone.data.size();
    ASSERT_EQ(rec.frameTimes.size(), 88200u);
    // Counts the misses and checks once, so a shifted grid gives one failure instead of up to
    // 88200.
    std::size_t offGrid = 0;
    for (std::uint64_t f = 0; f < rec.frameTimes.size(); ++f) offGrid += rec.frameTimes[f] != frameStart(t0, f, 44100);
    EXPECT_EQ(offGrid, 0u) << "frames not on t0 + n / 44100 s";

    // Open, a hundred buffers back in the order written, each after its
    // last sample began to play, then close.
    const std::vector<Delivered> got = callbacks.list();
    // One open, 100 done and one close. `waveOutClose` joins the device thread here, so the close
    // message is already in the list when it is read.
    ASSERT_EQ(got.size(), 102u);
    EXPECT_EQ(got.front().message, WOM_OPEN);
    EXPECT_EQ(got.back().message, WOM_CLOSE);
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < 100; ++i) {
        // Entry 0 is the open message, which shifts buffer `i` to entry `i + 1`.
        const Delivered& d = got[i + 1];
        ASSERT_EQ(d.message, WOM_DONE);
        EXPECT_EQ(d.header, buffers.header(i));
        EXPECT_TRUE(d.header->dwFlags & WHDR_DONE);
        // A frame is 4 bytes here, so `end` is the number of frames up to and including this
        // buffer. For the first one it is 882, and its last sample is frame 881.
        end += d.header->dwBufferLength / 4;
        EXPECT_GT(d.at, rec.frameTimes[end - 1]) << "buffer " << i;
    }

    // The tone is there and nothing else is.
    const std::vector<double> left = leftChannel(rec.format, rec.data);
    const double at1000 = goertzelPower(left, 44100, 1000);
    // The tone must be ten thousand times, or 40 dB, stronger than the power an octave below and
    // an octave above it. Doubled or dropped samples would spread power away from 1000 Hz.
    EXPECT_GT(at1000, 1e4 * goertzelPower(left, 44100, 500));
    EXPECT_GT(at1000, 1e4 * goertzelPower(left, 44100, 2000));

    // And the file written beside it says so to sox (its left channel: sox
    // takes the rough frequency of interleaved samples as one signal).
    const std::vector<std::string> files = wavFiles(dir.path());
    std::vector<std::string> recorded;
    // The source tone was made in the same folder, so files with `tone-` in the name are left out
    // and only the recording remains.
    for (const std::string& f : files)
        if (f.find("tone-") == std::string::npos) recorded.push_back(f);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(readWav(recorded[0]).data == tone.data);
    const std::string report = runSox({recorded[0], "-n", "remix", "1", "stat"});
    EXPECT_NEAR(statValue(report, "Length \\(seconds\\)"), 2.0, 0.001) << report;
    EXPECT_NEAR(statValue(report, "Rough\\s+frequency"), 1000, 10) << report;
}

TEST_F(VirtualDevice, PauseLeavesAGapInThePlayTimesAndLosesNothing) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 1000, 8000, 1, 0.1);
    Callbacks callbacks(&clock);
    HWAVEOUT hwo = openStream(tone.format, callbacks);
    Buffers buffers(tone, 20);
    const std::int64_t t0 = clock.now();
    buffers.writeAll(hwo);
    // A buffer is 160 frames, or 20 ms, at 8000 Hz. 30 ms is therefore in the middle of the second
    // one: the first is back, and 240 frames have been played.
    clock.advanceMs(30);
    ASSERT_EQ(waveOutPause(hwo), MMSYSERR_NOERROR);
    clock.advanceMs(100);
    EXPECT_EQ(callbacks.count(WOM_DONE), 1u) << "a paused stream plays on";
    MMTIME position{};
    position.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(hwo, &position, sizeof position), MMSYSERR_NOERROR);
    EXPECT_EQ(position.u.sample, 240u);  // the frames that ended by 30 ms
    ASSERT_EQ(waveOutRestart(hwo), MMSYSERR_NOERROR);
    // 560 frames, or 70 ms, are left after the restart, so 80 ms is enough to bring back all five
    // buffers.
    for (int i = 0; i < 8; ++i) clock.advanceMs(10);
    ASSERT_EQ(callbacks.count(WOM_DONE), 5u);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

    const zt_platform::RecordedStream rec = recordingOf(hwo);
    EXPECT_TRUE(rec.data == tone.data);
    ASSERT_EQ(rec.frameTimes.size(), 800u);
    for (std::uint64_t f = 0; f < 800; ++f) {
        // Frames before the pause keep their grid. Frame 240 starts at the restart, 30 + 100 ms
        // after `t0`, and the rest count from there; 10000 units are one millisecond.
        const std::int64_t expected = f < 240 ? frameStart(t0, f, 8000) : frameStart(t0 + 130 * 10000, f - 240, 8000);
        ASSERT_EQ(rec.frameTimes[f], expected) << "frame " << f;
    }
}

TEST_F(VirtualDevice, ResetReturnsEveryBufferToTheWindowAndOnlyThenCloseSucceeds) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 440, 22050, 1, 0.1);
    std::vector<MSG> messages;
    // Catches the three wave-out messages, whose numbers lie next to each other, and passes
    // everything on to the default procedure. The window calls back through this object, so it has
    // to live until `DestroyWindow`.
    testwin::Handler handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m >= MM_WOM_OPEN && m <= MM_WOM_DONE) messages.push_back(MSG{h, m, w, l, 0, {}});
        return DefWindowProcA(h, m, w, l);
    };
    HWND window = testwin::make(&handler);
    ASSERT_NE(window, nullptr);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, 0, &tone.format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    Buffers buffers(tone, 20);
    buffers.writeAll(hwo);
    // The tone is 2205 frames in five buffers of 441. After 30 ms the first is back and the second
    // half played, which leaves four for the reset to return.
    clock.advanceMs(30);

    EXPECT_EQ(waveOutClose(hwo), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(hwo, buffers.header(4), sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveOutReset(hwo), MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // The flags are already settled when the reset returns, although the window has not been
        // sent its messages through the queue yet.
        EXPECT_EQ(buffers.header(i)->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE) << "buffer " << i;
        EXPECT_EQ(waveOutUnprepareHeader(hwo, buffers.header(i), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    MMTIME position{};
    position.wType = TIME_MS;
    ASSERT_EQ(waveOutGetPosition(hwo, &position, sizeof position), MMSYSERR_NOERROR);
    // The position counts from the last reset, not from the opening of the stream.
    EXPECT_EQ(position.u.ms, 0u);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_INVALHANDLE);

    // Posted messages arrive only while this thread runs its message loop, so the loop runs until
    // the close message, which is the last one.
    zt_platform::runMessagesUntil([&] { return !messages.empty() && messages.back().message == MM_WOM_CLOSE; }, 10000);
    // One open, five done and one close: a buffer played before the reset and those returned by it
    // are each reported once.
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages.front().message, MM_WOM_OPEN);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(messages[i + 1].message, MM_WOM_DONE);
        EXPECT_EQ(messages[i + 1].lParam, reinterpret_cast<LPARAM>(buffers.header(i)));
    }
    for (const MSG& m : messages) EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(hwo));
    // Only what played before the reset was heard: 30 ms.
    EXPECT_EQ(recordingOf(hwo).frameTimes.size(), 661u);
    DestroyWindow(window);

    // A callback function has seen every buffer back when the reset returns,
    // so the caller may free them at once.
    Callbacks callbacks(&clock);
    HWAVEOUT second = nullptr;
    ASSERT_EQ(waveOutOpen(&second, 0, &tone.format, reinterpret_cast<DWORD_PTR>(&Callbacks::onWave),
                          reinterpret_cast<DWORD_PTR>(&callbacks), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers more(tone, 20);
    more.writeAll(second);
    ASSERT_EQ(waveOutReset(second), MMSYSERR_NOERROR);
    // The clock has not moved since the writes, so all of these come from the reset alone.
    EXPECT_EQ(callbacks.count(WOM_DONE), more.size());
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
}

TEST(VirtualDeviceFormats, TheDevicePlaysPcmOfEightAndSixteenBitsUpTo48kHz) {
    struct Case {
        int rate, channels, bits;
        MMRESULT answer;
    };
    const Case cases[] = {
        {8000, 1, 8, MMSYSERR_NOERROR},   {48000, 2, 16, MMSYSERR_NOERROR}, {22050, 1, 16, MMSYSERR_NOERROR},
        {44100, 2, 8, MMSYSERR_NOERROR},  {7999, 1, 16, WAVERR_BADFORMAT},  {48001, 2, 16, WAVERR_BADFORMAT},
        {44100, 2, 24, WAVERR_BADFORMAT}, {44100, 3, 16, WAVERR_BADFORMAT}, {44100, 2, 32, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        const WAVEFORMATEX f = pcmFormat(c.rate, c.channels, c.bits);
        // A query needs no place for a handle and opens nothing, so null is passed for it.
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), c.answer)
            << c.rate << " Hz, " << c.channels << " channels, " << c.bits << " bits";
    }
    WAVEFORMATEX f = pcmFormat(44100, 2, 16);
    // Stereo at 16 bits needs 4 bytes a frame. A record whose fields disagree is refused even
    // though the rate, channels and bits are each allowed.
    f.nBlockAlign = 2;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    f = pcmFormat(44100, 2, 16);
    f.wFormatTag = 3;
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
    f = pcmFormat(44100, 2, 16);
    // There is one device, numbered 0, so 1 is the first number out of range.
    EXPECT_EQ(waveOutOpen(nullptr, 1, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
    HWAVEOUT hwo = nullptr;
    // A callback of kind function needs an address, while an event is a kind that is not supported
    // at all. The two get different errors.
    EXPECT_EQ(waveOutOpen(&hwo, 0, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&hwo, 0, &f, 0, 0, CALLBACK_EVENT), MMSYSERR_INVALFLAG);

    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    WAVEOUTCAPSA caps{};
    ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Virtual audio output");
    EXPECT_EQ(caps.wChannels, 2);
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Starts at a value other than 0, so that the check below shows the call wrote the answer.
    UINT id = 7;
    EXPECT_EQ(waveOutGetID(hwo, &id), MMSYSERR_NOERROR);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutGetID(hwo, &id), MMSYSERR_INVALHANDLE);
}

TEST(VirtualDeviceRealClock, PlaysAtTheSampleRateOfThePerformanceCounter) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 1000, 44100, 2, 0.4);
    // There is no manual clock to stamp the messages with in this case.
    Callbacks callbacks(nullptr);
    HWAVEOUT hwo = openStream(tone.format, callbacks);
    Buffers buffers(tone, 20);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    buffers.writeAll(hwo);
    // Waits in 10 ms naps for at most about ten seconds, so a stalled stream fails the check below
    // instead of hanging.
    for (int i = 0; i < 1000 && callbacks.count(WOM_DONE) < buffers.size(); ++i) Sleep(10);
    ASSERT_EQ(callbacks.count(WOM_DONE), buffers.size());
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);

    const zt_platform::RecordedStream rec = recordingOf(hwo);
    EXPECT_TRUE(rec.data == tone.data);
    ASSERT_EQ(rec.frameTimes.size(), 17640u);
    const std::int64_t t0 = rec.frameTimes[0];
    EXPECT_GE(t0, start.QuadPart);
    // Looks at one frame in every 10 ms and allows 2 ms either way, since real time is not exact.
    for (std::uint64_t f = 0; f < rec.frameTimes.size(); f += 441)
        ASSERT_NEAR(static_cast<double>(rec.frameTimes[f]), static_cast<double>(frameStart(t0, f, 44100)), 20000)
            << "frame " << f;
    // No buffer came back before the clock reached its end.
    std::uint64_t end = 0;
    for (const Delivered& d : callbacks.list()) {
        if (d.message != WOM_DONE) continue;
        end += d.header->dwBufferLength / 4;
        // `end` is one past the buffer's last frame, so this is the moment that frame finishes,
        // not the moment it starts.
        EXPECT_GE(d.at, frameStart(t0, end, 44100));
    }
}

}  // namespace
