// The back ends other than the virtual device, each in a process of its
// own: SDL's (through SDL's disk driver, whose file must hold exactly what
// was played), none, and the default choice.
#include "platform/sound/tests/sound_media.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace zt_sound_test;

namespace {

zt_test::ProgramResult play(const zt_test::TempDir& dir, const Pcm& pcm, std::vector<std::string> env) {
    const std::string raw = dir.file("input.pcm");
    EXPECT_TRUE(zt_test::writeFile(raw, std::string(pcm.data.begin(), pcm.data.end())));
    zt_test::ProgramRun run;
    run.program = ZT_PROGRAM_SOUND_PLAYER;
    run.args = {raw, std::to_string(pcm.format.nSamplesPerSec), std::to_string(pcm.format.nChannels),
                std::to_string(pcm.format.wBitsPerSample)};
    run.env = std::move(env);
    run.timeout = std::chrono::seconds(60);
    return zt_test::runProgram(run);
}

TEST(SdlBackend, SdlsDiskDriverWritesExactlyWhatWasPlayed) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 1000, 44100, 2, 0.5);
    const std::string out = dir.file("sdl-disk.raw");
    const zt_test::ProgramResult r =
        play(dir, tone, {"ZT_AUDIO=sdl", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + out});
    ASSERT_TRUE(r.exitedWith(0)) << r.describe();
    EXPECT_EQ(r.out, "backend=sdl devices=1 mixers=1 open=0 done=25\n");
    // The driver writes silence while nothing is queued; the tone must be in
    // it whole and unchanged.
    const std::string written = zt_test::readFile(out);
    const std::string input(tone.data.begin(), tone.data.end());
    EXPECT_GE(written.size(), input.size());
    EXPECT_NE(written.find(input), std::string::npos) << "the tone is not in SDL's output as it was written";
}

TEST(SdlBackend, TheNoneBackEndAndTheDefaultWithoutARealDeviceHaveNoDevice) {
    zt_test::TempDir dir("zt_sound");
    const Pcm tone = soxTone(dir.path(), 1000, 8000, 1, 0.1);
    struct Case {
        std::vector<std::string> env;
        std::string out;
        bool complains;
    };
    const Case cases[] = {
        {{"ZT_AUDIO=none"}, "backend=none devices=0 mixers=0 open=2\n", false},
        // SDL's dummy driver plays nothing anyone hears: not a real device.
        {{"ZT_AUDIO", "SDL_AUDIODRIVER=dummy"}, "backend=none devices=0 mixers=0 open=2\n", false},
        {{"ZT_AUDIO=alsa-please"}, "backend=none devices=0 mixers=0 open=2\n", true},
        {{"ZT_AUDIO=virtual"}, "backend=virtual devices=1 mixers=1 open=0 done=5\n", false},
    };
    for (const Case& c : cases) {
        const zt_test::ProgramResult r = play(dir, tone, c.env);
        EXPECT_TRUE(r.exitedWith(0)) << r.describe();
        EXPECT_EQ(r.out, c.out) << c.env[0];
        EXPECT_EQ(r.err.find("no sound back end") != std::string::npos ||
                      r.err.find("there is no sound back end") != std::string::npos,
                  c.complains)
            << r.err;
    }
}

}  // namespace
