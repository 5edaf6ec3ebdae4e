// Internal to libztprocess.so: how windows, surfaces, painting, monitors
// and the presenter tell each other about changes. None of these is called
// with windowsLock or a thread's lock held.
#pragma once

#include <string>

#include "platform/graphics/gdi_handles.h"

namespace ztproc {

// --- surfaces (surfaces.cpp) ---

// Brings a top-level window's surface in line with the window: made when it
// is shown, resized with it (the old content kept top-left, the rest filled
// with the class brush), dropped when it is hidden or has no area. Tells the
// presenter. Anything else than a top-level window is ignored.
void syncSurface(HWND topLevel);
// Forgets a window's surface (its window is being destroyed).
void dropSurface(HWND window);
// Every top-level window's surface brought in line (after changes of
// parents or styles that may turn a child into a top-level window).
void syncAllSurfaces();

// --- painting (painting.cpp) ---

// RedrawWindow's invalidation and validation: `rect` in the window's client
// coordinates (null: all of it); flags RDW_*.
void redrawInternal(HWND window, const RECT* rect, UINT flags);
// A window became visible: its surface is made if it is top-level, and it
// and its children are invalidated with an erase.
void windowShown(HWND window);
// The area a shown window covered in its parent's client coordinates
// (`area`, already gone from under it): the parent is invalidated there.
void windowUncovered(HWND parent, const RECT& area);
// A window is going away (after WM_NCDESTROY, before its handle becomes
// invalid): its parent is repainted where it stood, its surface goes.
void windowGoing(HWND window);

// --- input (input.cpp) ---

// A window is going: it no longer holds the capture or the focus.
void inputWindowGone(HWND window);

// Posted by the sdl presenter when SDL's window was moved or resized from
// outside; DispatchMessageA carries it out on the window's own thread
// (SetWindowPos, so WM_MOVE, WM_SIZE and WM_PAINT follow). wParam: x, y;
// lParam: width, height (words).
inline constexpr UINT kPresenterPlace = 0x03F0;

// --- monitors (monitors.cpp) ---

// The rectangle of the monitor a screen rectangle lies mostly on (the
// nearest one when on none).
RECT monitorRectFor(const RECT& screen);

// --- the test hook (geometry.cpp) ---

// Whether the named call was told to fail once (and forgets it): it then
// fails with ERROR_GEN_FAILURE.
bool failingNow(const char* call);

}  // namespace ztproc
