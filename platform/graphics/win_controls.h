// The system's colours and the drawing that controls share: DrawTextA and
// DrawFocusRect. Colours come from one fixed palette, the classic Windows
// scheme (GetSysColor).
#pragma once

#include <cstdint>

#include "platform/graphics/gdi_handles.h"
#include "platform/graphics/win_gdi.h"

// --- colours and drawing ---
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
// The classic scheme's colours (COLOR_BTNFACE is RGB(212, 208, 200));
// 0 for an index outside 0 to 30.
DWORD GetSysColor(int index);
// A brush of the colour that lives as long as the process (DeleteObject
// leaves it); null for an index outside 0 to 30.
HBRUSH GetSysColorBrush(int index);

// Inverts every other pixel of a rectangle's outline, so that drawing it
// twice removes it.
BOOL DrawFocusRect(HDC dc, const RECT* rect);

inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;  // with DT_SINGLELINE
inline constexpr UINT DT_BOTTOM = 0x0008;   // with DT_SINGLELINE
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_EXPANDTABS = 0x0040;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
// Draws text (code page 1252; count -1: up to its zero) into a rectangle
// with the DC's font, colours and background mode: lines break at "\n"
// ("\r\n") unless DT_SINGLELINE, and with DT_WORDBREAK also between words
// that would pass the right edge; '&' underlines the next character ("&&"
// is one '&') unless DT_NOPREFIX; the drawing is clipped to the rectangle
// unless DT_NOCLIP. DT_CALCRECT draws nothing and sets the rectangle's
// right and bottom to the text's extent. Answers the text's height (with
// DT_VCENTER or DT_BOTTOM, from the rectangle's top to the text's bottom),
// 0 on failure.
int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);
