// Internal to the platform layer: where the window side (surfaces, painting,
// presenters) and the GDI side (device contexts and drawing) of
// libztprocess.so meet.
//
// Every visible top-level window owns a 32-bit top-down BGRX surface of its
// client size; a child window draws into its top-level window's surface,
// clipped. A DC on a window does not keep pixels of its own: each drawing
// call locks the window's target, draws inside the clip, and unlocks it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/gdi_handles.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

// What a drawing call on a window DC may touch, in surface pixels.
struct DrawTarget {
    std::uint32_t* pixels = nullptr;  // top-down rows of BGRX
    int width = 0;
    int height = 0;
    int stride = 0;           // in pixels
    POINT origin{0, 0};       // the DC's (0, 0) on the surface
    std::vector<RECT> clip;   // disjoint rectangles on the surface; empty: nothing visible
    HWND topLevel = nullptr;  // the window that owns the surface
};

// --- the window side (process_wide/surfaces.cpp) ---

// Locks the surface that `window` draws into and describes it: the client
// area (wholeWindow false) or the whole window (GetWindowDC; the same here,
// there being no non-client area), clipped by every ancestor and by
// WS_CLIPCHILDREN / WS_CLIPSIBLINGS. FALSE, with nothing locked, when the
// window has no surface to draw into (not a window, or not shown).
ZTPROC_API BOOL lockWindowTarget(HWND window, BOOL wholeWindow, DrawTarget* target);
// Ends what lockWindowTarget began; `drawn` marks the surface as changed.
ZTPROC_API void unlockWindowTarget(HWND window, BOOL drawn);
// Shows a top-level window's surface through the presenter if it changed
// since it was last shown (ReleaseDC, EndPaint, a Direct3D Present).
ZTPROC_API void presentWindow(HWND window);

// --- the GDI side (process_wide/gdi_*.cpp) ---

// A DC onto a window (GetDC, GetWindowDC, BeginPaint), and its release,
// which presents the window's surface when anything was drawn through it.
ZTPROC_API HDC createWindowDc(HWND window, BOOL wholeWindow);
ZTPROC_API int releaseWindowDc(HWND window, HDC dc);
// FillRect, for DefWindowProcA's WM_ERASEBKGND with the class brush.
ZTPROC_API int fillRect(HDC dc, const RECT* rect, HBRUSH brush);

}  // namespace ztproc
