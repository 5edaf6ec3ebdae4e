// Cases that run against a real X server: the case starts itself again
// inside xvfb-run (with ZT_DISPLAY=sdl and SDL's software renderer), and
// drives and looks at the screen with xdotool and ffmpeg's x11grab. Header
// only: it needs GoogleTest, which the support library does not link.
//
//   TEST(Suite, Case) {
//       ZT_SKIP_WITHOUT_XVFB();
//       if (!zt_test::xvfb::underXvfb()) return;
//       ... the case, under Xvfb ...
//   }
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace zt_test::xvfb {

inline bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Whether this is the run inside xvfb-run.
inline bool inner() { return std::getenv("ZT_XVFB_INNER") != nullptr; }

// Runs this very case again under xvfb-run; true when this is that run.
inline bool underXvfb() {
    if (inner()) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    ProgramRun run;
    run.program = "xvfb-run";
    run.args = {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", self, "--gtest_filter=" + name};
    // X and SDL keep allocations to the end that the leak checker would
    // report; the leaks of the layer are checked by the headless cases.
    run.env = {"ZT_XVFB_INNER=1",
               "ZT_DISPLAY=sdl",
               "SDL_RENDER_DRIVER=software",
               "SDL_VIDEODRIVER=x11",
               "ASAN_OPTIONS=detect_leaks=0",
               "ZT_MONITORS",
               "ZT_SCREENSHOT_DIR"};
    run.timeout = std::chrono::milliseconds(150000);
    run.built = false;
    const ProgramResult r = runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    // The inner run must have run the case, not skipped it.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return false;
}

#define ZT_SKIP_WITHOUT_XVFB()                                                 \
    do {                                                                       \
        if (!zt_test::xvfb::inner() && !zt_test::xvfb::onPath("xvfb-run"))     \
            GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb)"; \
    } while (false)

// What X shows in a rectangle of the screen (without the pointer), as BGRX
// rows, top-down; empty (with a failure) when ffmpeg fails. `file` is a
// scratch file.
inline std::vector<std::uint32_t> grab(int x, int y, int width, int height, const std::string& file) {
    ProgramRun run;
    run.program = "ffmpeg";
    run.args = {"-loglevel",
                "error",
                "-y",
                "-f",
                "x11grab",
                "-draw_mouse",
                "0",
                "-video_size",
                std::to_string(width) + "x" + std::to_string(height),
                "-i",
                std::string(std::getenv("DISPLAY")) + "+" + std::to_string(x) + "," + std::to_string(y),
                "-frames:v",
                "1",
                "-f",
                "rawvideo",
                "-pix_fmt",
                "bgr0",
                file};
    run.built = false;
    const ProgramResult r = runProgram(run);
    if (!r.exitedWith(0)) {
        ADD_FAILURE() << r.describe();
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> px(bytes.size() / 4);
    std::memcpy(px.data(), bytes.data(), px.size() * 4);
    return px;
}

// Whether two BGRX pictures of one size agree, the unused byte aside.
inline bool samePixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] & 0x00FFFFFF) != (b[i] & 0x00FFFFFF)) return false;
    return true;
}

// Writes BGRX rows as a PNG file (ffmpeg), for a person to look at.
inline bool writePng(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& file) {
    const std::string raw = file + ".raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
    }
    const ProgramResult r =
        runTool("ffmpeg", {"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size",
                           std::to_string(width) + "x" + std::to_string(height), "-i", raw, "-frames:v", "1", file});
    std::remove(raw.c_str());
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.exitedWith(0);
}

inline std::string xdotool(const std::vector<std::string>& args) {
    ProgramRun run;
    run.program = "xdotool";
    run.args = args;
    run.built = false;
    run.timeout = std::chrono::milliseconds(20000);
    const ProgramResult r = runProgram(run);
    EXPECT_TRUE(r.exitedWith(0)) << r.describe();
    return r.out;
}

// The X id of the first window whose name matches `pattern` (xdotool's
// regular expression), looked for up to `attempts` times with `wait()`
// between (which lets the caller's messages move); empty when none shows.
template <typename Wait>
std::string windowNamed(const std::string& pattern, Wait&& wait, int attempts = 50) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ProgramRun run;
        run.program = "xdotool";
        run.args = {"search", "--name", pattern};
        run.built = false;
        std::string id = runProgram(run).out;
        if (id.find('\n') != std::string::npos) id.resize(id.find('\n'));
        while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) return id;
        wait();
    }
    return std::string();
}

}  // namespace zt_test::xvfb
