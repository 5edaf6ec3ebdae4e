// Painting: update regions, WM_PAINT and WM_ERASEBKGND, and the DCs onto a
// window (GetDC, GetWindowDC, BeginPaint). The drawing calls on a DC are
// GDI's (win_gdi.h, which includes this header).
//
// Each visible top-level window owns a 32-bit top-down BGRX surface of its
// client size; a child draws into its top-level window's surface, clipped
// to its client area within every ancestor's, less its visible children
// under WS_CLIPCHILDREN and the siblings above it under WS_CLIPSIBLINGS. On
// a resize the old content stays top-left, the rest takes the class brush,
// and the window is invalidated. Showing a window invalidates it and its
// children (with an erase).
//
// Update regions live with the window's thread. WM_PAINT is retrieved after
// posted messages (and the quit request) and before timers, once per window
// whose update region is not empty, until BeginPaint (or DefWindowProcA's
// WM_PAINT, or ValidateRect) empties it. Only windows that are shown, with
// every ancestor, take invalidation.
//
// Rectangles are in the window's client coordinates; there being no
// non-client area, a window DC and a client DC are the same here.
#pragma once

#include "platform/graphics/gdi_handles.h"

// GetDC(null) and GetWindowDC(null) answer a DC onto the screen as GDI
// gives it (for GetDeviceCaps); drawing through it reaches no window.
HDC GetDC(HWND window);
HDC GetWindowDC(HWND window);
// Answers 1 when the DC was released, 0 otherwise. A window's surface is
// presented when something was drawn through the DC.
int ReleaseDC(HWND window, HDC dc);

// Empties the update region and answers a DC onto the window (null on
// failure, the region emptied all the same). When an erase was pending,
// WM_ERASEBKGND (wParam the DC) is sent first; fErase tells whether it was
// left undone (the procedure answered 0). rcPaint bounds the region. The
// DC is not clipped to the update region: drawing reaches the whole client.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Releases BeginPaint's DC and presents the window's surface.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// Adds `rect` (null: the whole client area) to the update region; erase
// marks the background to be erased at BeginPaint. Children are included
// unless the window has WS_CLIPCHILDREN. A null window invalidates every
// top-level window of the process.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// The update region's bounding rectangle (empty for none); answers whether
// the region is not empty. With erase TRUE a pending erase is done now
// (WM_ERASEBKGND).
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Sends WM_PAINT at once (straight to the procedure, on any thread) when
// the update region is not empty.
BOOL UpdateWindow(HWND window);

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;  // accepted, no effect
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_VALIDATE = 0x0008;
inline constexpr UINT RDW_NOINTERNALPAINT = 0x0010;  // accepted, no effect
inline constexpr UINT RDW_NOERASE = 0x0020;          // with RDW_VALIDATE: the pending erase goes
inline constexpr UINT RDW_NOCHILDREN = 0x0040;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_ERASENOW = 0x0200;  // as RDW_UPDATENOW
inline constexpr UINT RDW_FRAME = 0x0400;     // accepted: there is no frame
inline constexpr UINT RDW_NOFRAME = 0x0800;
// Invalidates or validates `rect` (null: the whole client area) of the
// window and, under RDW_ALLCHILDREN (or without RDW_NOCHILDREN when the
// window lacks WS_CLIPCHILDREN), of its children; RDW_UPDATENOW then sends
// WM_PAINT to every affected window that is invalid. A region (`region`)
// is not taken here: ERROR_INVALID_PARAMETER.
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
