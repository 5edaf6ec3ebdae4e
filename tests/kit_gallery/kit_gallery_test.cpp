// The kit gallery end to end under Xvfb, as a person uses it: xdotool's
// pointer and keys on the skinned buttons, the slider, the owner-drawn
// list, its context menu, the modal dialog, the message box and the
// window's own surface, the gallery's log lines as the outcome, and
// ffmpeg's x11grab of the screen against the gallery's surface. The
// screenshots are kept as PNG files under <build>/artefacts/kit_gallery.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

using zt_test::xvfb::grab;
using zt_test::xvfb::xdotool;

// Where the gallery puts its window, and its controls in client coordinates
// (kit_gallery.cpp).
constexpr int kX = 100, kY = 80, kW = 560, kH = 300;

struct Area {
    int left, top, width, height;
};
constexpr Area kPlayButton{6, 38, 31, 31};

using Pixels = std::vector<std::uint32_t>;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A running gallery: its log lines, and its surface on request.
class GalleryRun {
public:
    explicit GalleryRun(const std::vector<std::string>& env = {}) : m_child(program(env)) {}

    bool started() { return m_child.started() && m_child.running(); }

    // Waits for a whole log line after the last one waited for.
    bool waitLine(const std::string& line, int ms = 15000) {
        std::size_t found = std::string::npos;
        const bool seen = m_child.waitFor(
            [&](const std::string& out) {
                found = ("\n" + out).find("\n" + line + "\n", m_from);
                return found != std::string::npos;
            },
            std::chrono::milliseconds(ms));
        if (seen) m_from = found + line.size() + 1;
        return seen;
    }
    const std::string& log() { return m_child.outputSoFar(); }

    Pixels surface(const std::string& file) {
        if (!m_child.write("dump " + file + "\n") ||
            !waitLine("dumped " + std::to_string(kW) + " " + std::to_string(kH)))
            return {};
        return read(file);
    }
    // The surface once `ready` holds for it (a state the pointer is to
    // bring about), or the last one seen.
    template <typename Ready>
    Pixels surfaceWhen(const std::string& file, Ready&& ready) {
        Pixels s;
        for (int attempt = 0; attempt < 50; ++attempt) {
            s = surface(file);
            if (ready(s)) break;
            pause(100);
        }
        return s;
    }

    void command(const std::string& text) { m_child.write(text + "\n"); }
    zt_test::ProgramResult quit() {
        command("quit");
        return m_child.wait(std::chrono::milliseconds(20000));
    }

    static Pixels read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Pixels px(bytes.size() / 4);
        std::memcpy(px.data(), bytes.data(), px.size() * 4);
        return px;
    }

    static zt_test::ProgramRun program(const std::vector<std::string>& env, const std::vector<std::string>& more = {}) {
        zt_test::ProgramRun run;
        run.program = ZT_PROGRAM_KIT_GALLERY;
        run.args = {"--label", ZT_GALLERY_LABEL};
        run.args.insert(run.args.end(), more.begin(), more.end());
        run.env = env;
        return run;
    }

private:
    zt_test::ChildProcess m_child;
    std::size_t m_from = 0;
};

Pixels cut(const Pixels& window, const Area& a) {
    Pixels out;
    if (window.size() != static_cast<std::size_t>(kW) * kH) return out;
    for (int y = a.top; y < a.top + a.height; ++y)
        for (int x = a.left; x < a.left + a.width; ++x) out.push_back(window[static_cast<std::size_t>(y) * kW + x]);
    return out;
}

// Grabs the window's place on the screen until it shows `wanted` (X draws
// what the presenter hands it a little later).
bool screenShows(const Pixels& wanted, int x, int y, const std::string& scratch) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (zt_test::xvfb::samePixels(grab(x, y, kW, kH, scratch), wanted)) return true;
        pause(100);
    }
    return false;
}

class Artefacts {
public:
    Artefacts() { std::filesystem::create_directories(ZT_GALLERY_ARTEFACTS); }
    void keep(const std::string& name, const Pixels& pixels, int width, int height) const {
        zt_test::xvfb::writePng(pixels, width, height, std::string(ZT_GALLERY_ARTEFACTS) + "/" + name + ".png");
    }
    // What the screen shows around the gallery, its other windows included.
    void keepScreen(const std::string& name, const std::string& scratch) const {
        keep(name, grab(0, 0, 800, 520, scratch), 800, 520);
    }
};

void move(int x, int y) { xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }
// A point of the gallery's client area on the screen.
void moveInto(int x, int y) { move(kX + x, kY + y); }

TEST(KitGallery, TheScreenShowsWhatTheHeadlessGalleryDraws) {
    ZT_SKIP_WITHOUT_XVFB();
    if (!zt_test::xvfb::underXvfb()) return;
    zt_test::TempDir dir;
    const std::string headlessFile = dir.path() + "/headless.raw";
    zt_test::ProgramRun headless = GalleryRun::program({"ZT_DISPLAY=headless"}, {"--dump", headlessFile});
    const zt_test::ProgramResult h = zt_test::runProgram(headless);
    ASSERT_TRUE(h.exitedWith(0)) << h.describe();
    const Pixels drawn = GalleryRun::read(headlessFile);
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(kW) * kH);

    GalleryRun gallery;
    ASSERT_TRUE(gallery.waitLine("ready " + std::to_string(kX) + " " + std::to_string(kY))) << gallery.log();
    EXPECT_TRUE(screenShows(drawn, kX, kY, dir.path() + "/shot.raw"));
    EXPECT_TRUE(zt_test::xvfb::samePixels(gallery.surface(dir.path() + "/sdl.raw"), drawn));
    const Artefacts artefacts;
    artefacts.keep("headless", drawn, kW, kH);
    artefacts.keep("screen", grab(kX, kY, kW, kH, dir.path() + "/shot.raw"), kW, kH);
    EXPECT_TRUE(gallery.quit().exitedWith(0));
}

TEST(KitGallery, APersonUsesEveryControl) {
    ZT_SKIP_WITHOUT_XVFB();
    if (!zt_test::xvfb::underXvfb()) return;
    zt_test::TempDir dir;
    const std::string dump = dir.path() + "/surface.raw", shot = dir.path() + "/shot.raw";
    const Artefacts artefacts;
    GalleryRun gallery;
    ASSERT_TRUE(gallery.waitLine("ready " + std::to_string(kX) + " " + std::to_string(kY))) << gallery.log();
    const Pixels first = gallery.surface(dump);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kW) * kH);
    const Pixels normal = cut(first, kPlayButton);

    // Hover, press and click the play button: three pictures of its strip.
    moveInto(kPlayButton.left + 15, kPlayButton.top + 15);
    const Pixels hovered = gallery.surfaceWhen(dump, [&](const Pixels& s) { return cut(s, kPlayButton) != normal; });
    EXPECT_NE(cut(hovered, kPlayButton), normal) << "no hover picture";
    EXPECT_TRUE(screenShows(hovered, kX, kY, shot)) << "the screen differs from the surface while hovering";
    artefacts.keep("hover", hovered, kW, kH);
    xdotool({"mousedown", "1"});
    const Pixels pressed =
        gallery.surfaceWhen(dump, [&](const Pixels& s) { return cut(s, kPlayButton) != cut(hovered, kPlayButton); });
    EXPECT_NE(cut(pressed, kPlayButton), cut(hovered, kPlayButton)) << "no pushed picture";
    EXPECT_NE(cut(pressed, kPlayButton), normal);
    EXPECT_TRUE(screenShows(pressed, kX, kY, shot)) << "the screen differs from the surface while pressed";
    artefacts.keep("pressed", pressed, kW, kH);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(gallery.waitLine("command 202 0")) << gallery.log();

    // The slider (at 6,100, 320 wide, 0 to 100) dragged and released left
    // of the window, then right of the slider: the positions it stores and
    // tells stay within 0 to 100.
    moveInto(6 + 8, 107);
    xdotool({"mousedown", "1"});
    moveInto(6 + 160, 107);
    EXPECT_TRUE(gallery.waitLine("hscroll 5 50")) << gallery.log();
    move(20, kY + 107);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(gallery.waitLine("hscroll 4 0")) << gallery.log();
    moveInto(6 + 80, 107);
    xdotool({"mousedown", "1"});
    EXPECT_TRUE(gallery.waitLine("hscroll 5 25")) << gallery.log();
    moveInto(500, 107);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(gallery.waitLine("hscroll 4 100")) << gallery.log();

    // The list (336,10 to 540,210, a one-pixel border, entries 18 high):
    // a double click on the third entry, a right click on the fourth and
    // its menu's first item.
    moveInto(380, 11 + 2 * 18 + 9);
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(gallery.waitLine("dblclk door.qvx")) << gallery.log();
    pause(600);  // no double click with what follows
    const int menuX = kX + 380, menuY = kY + 11 + 3 * 18 + 9;
    move(menuX, menuY);
    const Pixels before = grab(menuX, menuY, 60, 40, shot);
    xdotool({"click", "3"});
    EXPECT_TRUE(gallery.waitLine("popup")) << gallery.log();
    bool shown = false;
    for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
        shown = grab(menuX, menuY, 60, 40, shot) != before;
        if (!shown) pause(100);
    }
    EXPECT_TRUE(shown) << "the menu did not show";
    artefacts.keepScreen("menu", shot);
    move(menuX + 30, menuY + 12);
    xdotool({"click", "1"});
    EXPECT_TRUE(gallery.waitLine("menu 32774")) << gallery.log();
    const Pixels afterMenu = gallery.surface(dump);
    EXPECT_TRUE(screenShows(afterMenu, kX, kY, shot)) << "the menu left something behind";
    artefacts.keep("list", afterMenu, kW, kH);

    // The modal dialog, answered with Enter; then the message box.
    const auto answer = [&](const std::string& button, const std::string& title, const std::string& outcome) {
        xdotool({"click", "1"});
        EXPECT_TRUE(gallery.waitLine("command " + button + " 0")) << gallery.log();
        const std::string id = zt_test::xvfb::windowNamed("^" + title + "$", [] { pause(100); });
        ASSERT_FALSE(id.empty()) << title << " did not show";
        pause(300);
        artefacts.keepScreen(outcome, shot);
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "Return"});
        EXPECT_TRUE(gallery.waitLine(outcome + " 1")) << gallery.log();
    };
    moveInto(6 + 50, 170 + 11);
    answer("300", "Gallery dialog", "dialog");
    moveInto(112 + 50, 170 + 11);
    answer("301", "Kit gallery", "messagebox");

    // The window dragged by its surface, in steps as a hand moves (the
    // window follows at once or takes a later step with it).
    moveInto(300, 250);
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 5; ++step) {
        moveInto(300 + step * 10, 250 + step * 10);
        pause(100);
    }
    EXPECT_TRUE(gallery.waitLine("moved " + std::to_string(kX + 50) + " " + std::to_string(kY + 50))) << gallery.log();
    xdotool({"mouseup", "1"});
    const std::string id = zt_test::xvfb::windowNamed("^ZtKitGallery$", [] {});
    const std::string place = "Position: " + std::to_string(kX + 50) + "," + std::to_string(kY + 50);
    std::string where;
    for (int attempt = 0; attempt < 40 && where.find(place) == std::string::npos; ++attempt) {
        if (attempt) pause(100);
        where = xdotool({"getwindowgeometry", id});
    }
    EXPECT_NE(where.find(place), std::string::npos) << where;
    const Pixels moved = gallery.surface(dump);
    EXPECT_TRUE(screenShows(moved, kX + 50, kY + 50, shot)) << "the moved window shows something else";
    artefacts.keepScreen("moved", shot);
    EXPECT_TRUE(gallery.quit().exitedWith(0));
}

}  // namespace
