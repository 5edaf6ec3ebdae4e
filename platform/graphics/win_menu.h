// Menus and accelerators: menu objects, pop-up menus tracked at a point of
// the screen, and accelerator tables that turn keys into commands.
//
// Menus are process-wide objects (HMENU), as on Windows, made by
// CreateMenu, CreatePopupMenu or LoadMenuA (win_resource.h). A window's
// menu (SetMenu, or the hMenu of a top-level CreateWindowExA) is only kept:
// no menu bar is drawn, there being no non-client area.
//
// A pop-up is tracked by TrackPopupMenu(Ex): the owner gets WM_INITMENUPOPUP
// first (unless TPM_NONOTIFY), then the menu shows as a borderless
// top-level window at the point, kept on the point's monitor, until an
// entry is chosen (a release of the mouse button over it, Enter, or the
// entry's mnemonic), Escape is pressed or a button is pressed outside it.
// A popup entry opens its own menu beside it (hover, Right or Enter) and
// Left closes it again. While tracking, the menu's window holds the mouse
// capture and takes every key of the thread, in the modal loop
// (zt_platform::runModalLoop, win_window.h). zt_platform::setMenuChooser
// answers trackings without showing anything, for tests and scripted hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/graphics/gdi_handles.h"
#include "platform/graphics/win_resource.h"

inline constexpr UINT WM_COMMAND = 0x0111;     // wParam: id low, 0 menu / 1 accelerator / a code high; lParam: control
inline constexpr UINT WM_SYSCOMMAND = 0x0112;  // wParam: one of SC_ (DefWindowProcA carries these out)
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_MAXIMIZE = 0xF030;
inline constexpr WPARAM SC_CLOSE = 0xF060;
inline constexpr WPARAM SC_RESTORE = 0xF120;
inline constexpr UINT WM_INITMENU = 0x0116;       // wParam: the menu
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;  // wParam: the pop-up; lParam: its index low, window menu high
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;

// Entry flags (AppendMenuA, templates) and state bits (GetMenuState).
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_MENUBARBREAK = 0x0020;
inline constexpr UINT MF_MENUBREAK = 0x0040;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_DEFAULT = 0x1000;
inline constexpr UINT MF_RIGHTJUSTIFY = 0x4000;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// A new menu made from a template of the module (win_resource.h); the
// caller destroys it.
HMENU LoadMenuA(HINSTANCE instance, const char* name);
// The accelerator table of a template, the same handle every time for one
// template; it lives as long as the process (DestroyAcceleratorTable leaves
// it alone, as Windows does for tables loaded from resources).
HACCEL LoadAcceleratorsA(HINSTANCE instance, const char* name);

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every pop-up in it. ERROR_INVALID_MENU_HANDLE for
// a handle that is no menu.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// MF_STRING with a text (an '&' marks the mnemonic, a tab starts the
// right-aligned shortcut text), MF_SEPARATOR, or MF_POPUP with the pop-up
// as `id` (the menu then owns it); with MF_GRAYED, MF_DISABLED, MF_CHECKED.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* text);
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* text);
// DeleteMenu destroys an entry's pop-up, RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The pop-up at a position, null for an entry that opens none.
HMENU GetSubMenu(HMENU menu, int position);
// -1 with ERROR_INVALID_MENU_HANDLE for a handle that is no menu.
int GetMenuItemCount(HMENU menu);
// The command of the entry at a position; -1 (as UINT) for a pop-up or none.
UINT GetMenuItemID(HMENU menu, int position);
// The entry by command (MF_BYCOMMAND, searched through the pop-ups too) or
// by position (MF_BYPOSITION). CheckMenuItem answers the previous check
// state (MF_CHECKED or MF_UNCHECKED) and EnableMenuItem the previous
// MF_GRAYED and MF_DISABLED bits, each -1 (as DWORD / BOOL) when there is no
// such entry. GetMenuState answers the entry's flags (a pop-up's count in
// the high byte), -1 for none.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The entry's text, as GetWindowTextA copies; its length.
int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags);

// A window's menu: kept, never drawn. SetMenu answers FALSE for a child
// window (ERROR_INVALID_WINDOW_HANDLE) or an invalid menu.
HMENU GetMenu(HWND window);
BOOL SetMenu(HWND window, HMENU menu);
BOOL DrawMenuBar(HWND window);  // nothing to draw: TRUE for a window

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};

// Tracks a pop-up at a screen point for the owner (a window of the calling
// thread). TPM_RETURNCMD answers the command chosen (0 for none) and posts
// nothing; otherwise the choice is posted to the owner as WM_COMMAND (id low,
// 0 high) and the answer is TRUE when something was chosen. TPM_RIGHTBUTTON
// lets the right button choose too. The alignment flags place the menu
// against the point; it is moved onto the point's monitor whole.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params);

// Accelerator tables. TranslateAcceleratorA takes a WM_KEYDOWN or
// WM_SYSKEYDOWN (virtual-key entries: key and the state of Shift, Ctrl and
// Alt all as the entry says) or a WM_CHAR or WM_SYSCHAR (character entries)
// and sends WM_COMMAND (command low, 1 high, lParam 0) to the window;
// TRUE when an entry matched.
HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
int CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count);
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg);

namespace zt_platform {

// What a tracking asked for, as the chooser sees it.
struct MenuTracking {
    HMENU menu;
    HWND owner;
    POINT at;  // screen coordinates
    UINT flags;
};

// Answers trackings without showing a menu: the command id to choose, 0 to
// cancel, or kShowMenu to track the menu as usual. Process-wide; an empty
// function removes the chooser. Called on the tracking thread.
inline constexpr UINT kShowMenu = 0xFFFFFFFFu;
using MenuChooser = std::function<UINT(const MenuTracking&)>;
void setMenuChooser(MenuChooser chooser);

// Pictures for the entries of a menu and its pop-ups, taken from a strip of
// cells (a toolbar bitmap): the entry whose command is commands[i] shows
// cell i at its left. `transparent` is the strip's background colour, or
// CLR_INVALID to draw the cells as they are. The menu keeps a reference to
// the strip, which must outlive it.
BOOL setMenuPictures(HMENU menu, HBITMAP strip, int cellWidth, COLORREF transparent, std::span<const UINT> commands);

}  // namespace zt_platform
