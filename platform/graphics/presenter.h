// Presenters: what shows the surfaces of top-level windows to a person.
//
// One back end per process, chosen once, at the first window shown, by
// ZT_DISPLAY: "headless" (memory only) or "sdl" (an SDL2 window per visible
// top-level window). Without ZT_DISPLAY it is "sdl" when a display exists
// (DISPLAY or WAYLAND_DISPLAY) and SDL2 opens a window there, else
// "headless". An unknown name is taken as "headless".
//
// A top-level surface is presented when EndPaint ends, when a DC of the
// window is released after drawing through it, and when a Direct3D Present
// copied into it. With ZT_SCREENSHOT_DIR set, the headless back end writes
// each presented surface as a PNG there, "<window handle in hex>-<n>.png"
// (n counts the window's presentations from 1).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/gdi_handles.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

// The back ends' table, one file each (presenter_headless.cpp,
// presenter_sdl.cpp). Every entry is called with no lock of the window
// layer held except where it says so, from any thread.
struct PresenterBackend {
    const char* name;
    // Makes the back end ready; false when it cannot work here (then the
    // next one is tried). Called once.
    bool (*open)();
    // A top-level window is shown or changed place, size or style; `screen`
    // is its rectangle. Called again for every change.
    void (*placed)(HWND window, const RECT& screen, DWORD style);
    // A window's surface changed and is to be shown: BGRX rows, top-down,
    // `stride` pixels apart, valid during the call only; `sequence` counts
    // the window's presentations from 1. Called with the surface locked:
    // it must not call back into the window layer.
    void (*present)(HWND window, const std::uint32_t* pixels, int width, int height, int stride,
                    std::uint64_t sequence);
    // The window was hidden or destroyed: its view goes.
    void (*gone)(HWND window);
    // The screens' rectangles where the back end knows them (the monitor
    // layout's fallback); false when it does not.
    bool (*displays)(std::vector<RECT>* out);
    // ClipCursor: the pointer is confined to `screen` (null: freed), where
    // the back end can.
    void (*confineCursor)(const RECT* screen);
};

extern const PresenterBackend kHeadlessPresenter;
extern const PresenterBackend kSdlPresenter;

// The back end of this process, chosen on first use.
const PresenterBackend& presenter();

}  // namespace ztproc

namespace zt_platform {

// A copy of a top-level window's surface, BGRX top-down rows, width pixels
// apart.
struct SurfacePixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Copies the surface of a window's top-level window (the window itself when
// it is top-level); false when it has none (hidden, empty or not a window).
ZTPROC_API bool readWindowSurface(HWND window, SurfacePixels* out);

// "headless" or "sdl": the back end this process uses (chosen now if it was
// not yet).
ZTPROC_API const char* presenterName();

}  // namespace zt_platform
