// Message boxes: a modal dialog of the layer with a text, a caption, an
// icon and a row of buttons.
//
// The text is split into lines at "\n"; a null caption reads "Error", an
// empty one stays empty. MB_ICONERROR (MB_ICONSTOP, MB_ICONHAND) and
// MB_ICONINFORMATION (MB_ICONASTERISK) are drawn as simple glyphs (a red
// disc with a white cross, a blue disc with a white "i"); the other icons
// draw nothing. The box is centred over its owner (the top-level window of
// hWnd), else over the primary monitor's work area, and disables the owner
// while it runs the modal loop. Escape answers IDCANCEL when the box has a
// Cancel button, IDOK for MB_OK, and does nothing otherwise; Enter presses
// the default button (the first, or the one MB_DEFBUTTON2 / 3 names).
// zt_platform::setMessageBoxHandler sees every box first and may answer it
// without showing it.
#pragma once

#include <functional>
#include <string>

#include "platform/graphics/gdi_handles.h"

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// The button pressed (IDOK, IDCANCEL, IDYES, IDNO, ... of win_dialog.h), or
// 0 when the box could not be shown (the error tells).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

namespace zt_platform {

// What a message box asked for, as the handler sees it.
struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

// Sees every message box of the process before it is shown, on the thread
// that asks for it: answering a button id answers the box without showing
// it; answering 0 shows it. An empty function removes the handler.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
void setMessageBoxHandler(MessageBoxHandler handler);

}  // namespace zt_platform
