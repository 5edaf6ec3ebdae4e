// GDI's value types and handles, shared by the painting calls (win_paint.h,
// on the window side) and the drawing calls (win_gdi.h). Every GDI object
// lives in libztprocess.so beside the windows, so a handle made in one module
// is good in every other, as a window handle is.
#pragma once

#include <cstdint>

#include "platform/win_types.h"
#include "platform/win_window.h"

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__ {};  // opaque: the handles are never dereferenced outside libztprocess.so
using HGDIOBJ = HGDIOBJ__*;
// The object kinds are distinct types so that SelectObject's overloads and
// DeleteObject take each of them; all of them convert to HGDIOBJ.
struct HBITMAP__ : HGDIOBJ__ {};
using HBITMAP = HBITMAP__*;
struct HBRUSH__ : HGDIOBJ__ {};
using HBRUSH = HBRUSH__*;
struct HPEN__ : HGDIOBJ__ {};
using HPEN = HPEN__*;
struct HFONT__ : HGDIOBJ__ {};
using HFONT = HFONT__*;
struct HRGN__ : HGDIOBJ__ {};
using HRGN = HRGN__*;

// RECT and POINT come with the windows (win_window.h).
using COLORREF = DWORD;  // 0x00BBGGRR

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

struct SIZE {
    LONG cx;
    LONG cy;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
