// Dialogs: windows made from a dialog template (win_resource.h) with their
// controls, run modally or modelessly, and the keyboard interface between
// their controls.
//
// A dialog is a window of the dialog class (WC_DIALOG) whose procedure, the
// dialog manager (DefDlgProcA), calls the caller's DLGPROC first and does
// the rest: WM_INITDIALOG, the default button, WM_CLOSE as IDCANCEL, the
// background, the focus. Its sizes are dialog units: a quarter of the
// average character width and an eighth of the character height of the
// template's font (DS_SETFONT, at 96 DPI; else the system font).
//
// DialogBoxParamA runs the modal loop (zt_platform::runModalLoop,
// win_window.h): the owner (the top-level window of hWndParent) is disabled
// from the dialog's creation until EndDialog, and the call answers
// EndDialog's value. A WM_QUIT during the loop ends it (the dialog is
// destroyed, the answer is 0) and stays pending for the outer loop.
#pragma once

#include <cstdint>

#include "platform/graphics/gdi_handles.h"
#include "platform/graphics/win_resource.h"

using INT_PTR = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

inline const char* const WC_DIALOG = "#32770";

inline constexpr UINT WM_ACTIVATE = 0x0006;  // wParam: WA_INACTIVE or WA_ACTIVE; lParam: the other window
inline constexpr UINT WM_ENABLE = 0x000A;    // wParam: TRUE when enabled
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETFONT = 0x0030;  // wParam: HFONT; lParam: TRUE to repaint
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;  // wParam: the control (lParam TRUE) or 0 next / 1 previous
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_INITDIALOG = 0x0110;  // wParam: the control to get the focus; lParam: the parameter
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

// Control ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Dialog styles.
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | 0x0008;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// What WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_WANTMESSAGE = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// The dialog's window data (GetWindowLongPtrA): the answer of the message
// being handled, the DLGPROC and a word for the caller.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
inline constexpr int DLGWINDOWEXTRA = DWLP_USER + static_cast<int>(sizeof(LONG_PTR));

// Modal: -1 when the template is not found or the dialog cannot be made
// (the error tells), else EndDialog's value. The DLGPROC answers TRUE for a
// message it handled; its answer to such a message is DWLP_MSGRESULT's,
// except for WM_INITDIALOG (TRUE: the dialog sets the focus to wParam's
// control), WM_CTLCOLOR* (the brush) and the other messages whose answer
// Windows takes from the DLGPROC itself.
INT_PTR DialogBoxParamA(HINSTANCE instance, const char* templateName, HWND parent, DLGPROC procedure, LPARAM param);
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, const zt_platform::DialogResource* dialog, HWND parent,
                                DLGPROC procedure, LPARAM param);
// Modeless: the dialog window (shown when the template has WS_VISIBLE), or
// null. The caller destroys it (DestroyWindow) and gives it its messages
// through IsDialogMessageA.
HWND CreateDialogParamA(HINSTANCE instance, const char* templateName, HWND parent, DLGPROC procedure, LPARAM param);
HWND CreateDialogIndirectParamA(HINSTANCE instance, const zt_platform::DialogResource* dialog, HWND parent,
                                DLGPROC procedure, LPARAM param);
// Ends a modal dialog's loop with `result` (its owner is enabled again at
// once); a modeless dialog is hidden. ERROR_WINDOW_NOT_DIALOG for any other
// window.
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Takes a message meant for the dialog or one of its windows and answers
// TRUE: Tab and Shift+Tab move the focus over the WS_TABSTOP controls (an
// edit control's text is then selected); Enter clicks the focused push
// button, else the default one, else sends IDOK; Escape sends IDCANCEL
// (WM_COMMAND with BN_CLICKED); a control that asks for those keys in
// WM_GETDLGCODE gets them instead. Every other message it takes is
// dispatched. FALSE (and nothing done) for a message of another window.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
inline BOOL IsDialogMessage(HWND dialog, MSG* msg) { return IsDialogMessageA(dialog, msg); }

// The dialog's child with the id (its own children only, as on Windows);
// null with ERROR_CONTROL_ID_NOT_FOUND.
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// The next (or previous) WS_TABSTOP control after `control`, wrapping.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// Dialog units of the dialog's font into pixels: x and widths times the
// base width / 4, y and heights times the base height / 8 (MulDiv).
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The base units of the system font: width low, height high. The base
// width is the average width of "A" to "Z" and "a" to "z", rounded
// ((width of the 52 letters / 26 + 1) / 2); the base height the font's
// character height.
LONG GetDialogBaseUnits();
