// The mixer's wave-out line as the clip player finds and drives it, and the
// levels acting on what the device plays.
#include "platform/sound/tests/sound_fixture.h"
#include "platform/sound/win_mixer.h"
#include "platform/tests/test_windows.h"
#include "tests/support/temp_dir.h"

using namespace zt_sound_test;

namespace {

// The mixer calls take one handle type for several kinds of object; the MIXER_OBJECTF_ flag passed
// beside it says which kind it really is, so the two must agree.
HMIXEROBJ object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// Sets left and right separately through control 1, the volume control. cbDetails is the size of
// one channel's value, not of the whole array; cChannels says how many follow.
MMRESULT setVolume(HMIXER mixer, DWORD left, DWORD right) {
    MIXERCONTROLDETAILS_UNSIGNED values[2] = {{left}, {right}};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = 1;
    d.cChannels = 2;
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    d.paDetails = values;
    return mixerSetControlDetails(object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
}

// Mute is a uniform control, so a single value with cChannels = 1 covers both channels.
MMRESULT setMute(HMIXER mixer, DWORD controlId, bool mute) {
    MIXERCONTROLDETAILS_BOOLEAN value{mute ? 1 : 0};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = controlId;
    d.cChannels = 1;
    d.cbDetails = sizeof value;
    d.paDetails = &value;
    return mixerSetControlDetails(object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
}

TEST(Mixer, TheWaveOutLineIsFoundAsTheClipPlayerLooksForItAndChangesAreNotified) {
    ASSERT_GE(mixerGetNumDevs(), 1u);
    // The mixer of the wave-output mapper, through a stream opened for it.
    const WAVEFORMATEX format = pcmFormat(22050, 1, 16);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The id starts at a value that is not expected back, so the 0 checked below must have been
    // written by mixerGetID.
    UINT mixerId = 99;
    ASSERT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(hwo), &mixerId, MIXER_OBJECTF_HWAVEOUT), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerId, 0u);
    ASSERT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    // The same handle after waveOutClose must be refused, which shows that the lookup goes by open
    // streams.
    EXPECT_EQ(mixerGetID(reinterpret_cast<HMIXEROBJ>(hwo), &mixerId, MIXER_OBJECTF_HWAVEOUT), MMSYSERR_INVALHANDLE);

    // The window gets a pointer to the handler, and the handler holds a reference to this list, so
    // both have to outlive the window; it is destroyed at the end of the case.
    std::vector<std::pair<WPARAM, LPARAM>> changes;
    testwin::Handler handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == MM_MIXM_CONTROL_CHANGE) changes.emplace_back(w, l);
        return DefWindowProcA(h, m, w, l);
    };
    HWND window = testwin::make(&handler);
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, mixerId, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // A second mixer on the same device that asks for no notification. It shows that changes are
    // judged by the device's level and not by the handle that sets them.
    HMIXER quiet = nullptr;
    ASSERT_EQ(mixerOpen(&quiet, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    MIXERLINEA line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    ASSERT_EQ(mixerGetLineInfoA(object(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(line.cChannels, 2u);
    EXPECT_EQ(line.cControls, 2u);
    // The line id found by component type must lead back to the same line when it is used as the
    // key.
    MIXERLINEA again{};
    again.cbStruct = sizeof again;
    again.dwLineID = line.dwLineID;
    ASSERT_EQ(mixerGetLineInfoA(object(mixer), &again, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID),
              MMSYSERR_NOERROR);
    EXPECT_EQ(again.dwComponentType, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    // A component type for which the mixer has no line must give an error, not the nearest line.
    again.dwComponentType = 0x1001;
    EXPECT_EQ(mixerGetLineInfoA(object(mixer), &again, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
              MIXERR_INVALLINE);

    // Asking for one control by type fills a single structure; its id is what the details calls
    // and the notifications are compared with later.
    MIXERCONTROLA volume{};
    MIXERLINECONTROLSA one{};
    one.cbStruct = sizeof one;
    one.dwLineID = line.dwLineID;
    one.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    one.cControls = 1;
    one.cbmxctrl = sizeof volume;
    one.pamxctrl = &volume;
    ASSERT_EQ(mixerGetLineControlsA(object(mixer), &one, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(volume.dwControlType, MIXERCONTROL_CONTROLTYPE_VOLUME);
    EXPECT_EQ(volume.fdwControl & MIXERCONTROL_CONTROLF_DISABLED, 0u);
    EXPECT_EQ(volume.Bounds.dwMinimum, 0u);
    EXPECT_EQ(volume.Bounds.dwMaximum, 65535u);

    // Asking for all controls needs an array of exactly line.cControls entries. The order matters
    // to this case: volume comes first and mute second, and all[1] supplies the mute id below.
    MIXERCONTROLA all[2]{};
    MIXERLINECONTROLSA every{};
    every.cbStruct = sizeof every;
    every.dwLineID = line.dwLineID;
    every.cControls = line.cControls;
    every.cbmxctrl = sizeof all[0];
    every.pamxctrl = all;
    ASSERT_EQ(mixerGetLineControlsA(object(mixer), &every, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL),
              MMSYSERR_NOERROR);
    EXPECT_EQ(all[0].dwControlID, volume.dwControlID);
    EXPECT_EQ(all[1].dwControlType, MIXERCONTROL_CONTROLTYPE_MUTE);
    EXPECT_TRUE(all[1].fdwControl & MIXERCONTROL_CONTROLF_UNIFORM);

    // A change is posted to the window of every mixer that asked, once per
    // change; setting the same value again is none.
    ASSERT_EQ(setVolume(mixer, 30000, 20000), MMSYSERR_NOERROR);
    // The values equal those just set, so this call must post nothing. Four successful calls
    // therefore give three messages: one for the volume and two for mute going on and off.
    ASSERT_EQ(setVolume(quiet, 30000, 20000), MMSYSERR_NOERROR);
    ASSERT_EQ(setMute(mixer, all[1].dwControlID, true), MMSYSERR_NOERROR);
    ASSERT_EQ(setMute(mixer, all[1].dwControlID, false), MMSYSERR_NOERROR);
    // Waiting ends at the third message or after 10 seconds. Pending messages are then drained
    // too, so that a surplus fourth one would reach the list and fail the comparison.
    zt_platform::runMessagesUntil([&] { return changes.size() >= 3; }, 10000);
    zt_platform::runPendingMessages();
    const std::vector<std::pair<WPARAM, LPARAM>> expected = {
        {reinterpret_cast<WPARAM>(mixer), static_cast<LPARAM>(volume.dwControlID)},
        {reinterpret_cast<WPARAM>(mixer), static_cast<LPARAM>(all[1].dwControlID)},
        {reinterpret_cast<WPARAM>(mixer), static_cast<LPARAM>(all[1].dwControlID)},
    };
    EXPECT_EQ(changes, expected);

    // Reading back must give the channels in the order they were set, left first.
    MIXERCONTROLDETAILS_UNSIGNED values[2]{};
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = volume.dwControlID;
    d.cChannels = 2;
    d.cbDetails = sizeof values[0];
    d.paDetails = values;
    ASSERT_EQ(mixerGetControlDetailsA(object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    EXPECT_EQ(values[0].dwValue, 30000u);
    EXPECT_EQ(values[1].dwValue, 20000u);
    DWORD deviceVolume = 0;
    ASSERT_EQ(waveOutGetVolume(nullptr, &deviceVolume), MMSYSERR_NOERROR);
    // The device volume seen through wave-out is the same level, packed with left in the low word
    // and right in the high word.
    EXPECT_EQ(deviceVolume, 30000u | 20000u << 16);
    // Full volume is put back so that the lowered level is not left to later cases in this
    // process.
    ASSERT_EQ(setVolume(mixer, 65535, 65535), MMSYSERR_NOERROR);

    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(quiet), MMSYSERR_NOERROR);
    DestroyWindow(window);
}

class MixerLevels : public ManualClockCase {};

// What one stream records of a tone under the levels given.
std::vector<std::uint8_t> recordUnder(zt_platform::ManualAudioClock& clock, const Pcm& tone, DWORD streamVolume) {
    // The stream volume is set before anything is written, so the whole recording is made under
    // it. The 60 ms advance outlasts a tone of 50 ms, and the buffers stay alive until the stream
    // is closed. After that the handle serves only as the key to the recording.
    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &tone.format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutSetVolume(hwo, streamVolume), MMSYSERR_NOERROR);
    Buffers buffers(tone, 50);
    buffers.writeAll(hwo);
    clock.advanceMs(60);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
    return recordingOf(hwo).data;
}

TEST_F(MixerLevels, StreamAndDeviceVolumesScaleWhatIsPlayedAndMuteSilencesIt) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 1000, 8000, 2, 0.05);
    HMIXER mixer = nullptr;
    ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Each halving of a level is one right shift of the sample, and stream and device levels
    // multiply, so their shifts add. Stream 0x8000 with device 0x8000 left and 0x4000 right gives
    // 1 + 1 = 2 and 1 + 2 = 3. Stream 0x0000FFFF is full on the left and zero on the right, hence
    // the -1.
    struct Case {
        DWORD stream, deviceLeft, deviceRight;
        bool mute;
        int leftShift, rightShift;  // -1: silence
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, false, 0, 0},  {0x80008000, 0xFFFF, 0xFFFF, false, 1, 1},
        {0xFFFFFFFF, 0x8000, 0x8000, false, 1, 1},  {0x80008000, 0x8000, 0x4000, false, 2, 3},
        {0x0000FFFF, 0xFFFF, 0xFFFF, false, 0, -1}, {0xFFFFFFFF, 0xFFFF, 0xFFFF, true, -1, -1},
    };
    for (const Case& c : cases) {
        // Both levels and mute are set in every round, so no case inherits the state of the one
        // before.
        ASSERT_EQ(setVolume(mixer, c.deviceLeft, c.deviceRight), MMSYSERR_NOERROR);
        ASSERT_EQ(setMute(mixer, 2, c.mute), MMSYSERR_NOERROR);
        const std::vector<std::uint8_t> got = recordUnder(clock, tone, c.stream);
        // Equal sizes are required before the loop, which indexes both arrays by the same offset.
        ASSERT_EQ(got.size(), tone.data.size());
        std::size_t wrong = 0;
        // A stereo frame is four bytes: offsets 0 and 1 are the left sample, 2 and 3 the right, so
        // bit 1 of the offset picks the channel. The cast to 16 bits restores the sign before the
        // shift, and shifting rounds down, so -3 at half level is expected as -2. Mismatches are
        // counted to give one failure per case instead of one per sample.
        for (std::size_t i = 0; i < got.size(); i += 2) {
            const int in = static_cast<std::int16_t>(tone.data[i] | tone.data[i + 1] << 8);
            const int out = static_cast<std::int16_t>(got[i] | got[i + 1] << 8);
            const int shift = (i & 2) ? c.rightShift : c.leftShift;
            wrong += out != (shift < 0 ? 0 : in >> shift);
        }
        EXPECT_EQ(wrong, 0u) << "stream " << std::hex << c.stream << ", device " << c.deviceLeft << "/" << c.deviceRight
                             << (c.mute ? ", muted" : "");
    }
    ASSERT_EQ(setVolume(mixer, 0xFFFF, 0xFFFF), MMSYSERR_NOERROR);
    ASSERT_EQ(setMute(mixer, 2, false), MMSYSERR_NOERROR);
    EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

}  // namespace
