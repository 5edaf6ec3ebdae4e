// The Win32 names of menus and accelerator tables over the process-wide
// library; each moves the library's error into this module's last error.
#include "platform/graphics/win_menu.h"

#include "platform/process_wide/ui_api.h"

using ztproc::pass;

// Forwards menu, pop-up tracking and accelerator calls to the process-wide library, which holds
// the objects behind the handles. Pairs of Win32 calls often share one library function and differ
// only in an argument fixed here, so a change to such a function reaches both. A handle from a
// load or create call is what the later edit, query, track or translate calls take.
HMENU LoadMenuA(HINSTANCE instance, const char* name) { return pass(ztproc::loadMenu(instance, name)); }
HACCEL LoadAcceleratorsA(HINSTANCE instance, const char* name) {
    return pass(ztproc::loadAccelerators(instance, name));
}

// The flag alone separates the two kinds: false here, true for a pop-up.
HMENU CreateMenu() { return pass(ztproc::createMenu(false)); }
HMENU CreatePopupMenu() { return pass(ztproc::createMenu(true)); }
BOOL DestroyMenu(HMENU menu) { return pass(ztproc::destroyMenu(menu)); }
BOOL IsMenu(HMENU menu) { return ztproc::isMenu(menu); }

// Appending is an insert at position 0xFFFFFFFF. MF_BYPOSITION is forced in because without it
// that number would be taken as a command to look for: MF_POPUP (0x0010) goes on as 0x0410.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, const char* text) {
    return pass(ztproc::insertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text));
}
BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* text) {
    return pass(ztproc::insertMenu(menu, position, flags, id, text));
}
// The final true has the entry's pop-up destroyed too; RemoveMenu passes false, and the caller
// must then destroy it.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return pass(ztproc::removeMenu(menu, position, flags, true)); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    return pass(ztproc::removeMenu(menu, position, flags, false));
}

HMENU GetSubMenu(HMENU menu, int position) { return pass(ztproc::getSubMenu(menu, position)); }
int GetMenuItemCount(HMENU menu) { return pass(ztproc::getMenuItemCount(menu)); }
UINT GetMenuItemID(HMENU menu, int position) { return pass(ztproc::getMenuItemID(menu, position)); }
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) { return pass(ztproc::checkMenuItem(menu, item, flags)); }
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) { return pass(ztproc::enableMenuItem(menu, item, flags)); }
UINT GetMenuState(HMENU menu, UINT item, UINT flags) { return pass(ztproc::getMenuState(menu, item, flags)); }
int GetMenuStringA(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
    return pass(ztproc::getMenuString(menu, item, buffer, size, flags));
}

HMENU GetMenu(HWND window) { return ztproc::getMenu(window); }
BOOL SetMenu(HWND window, HMENU menu) { return pass(ztproc::setMenu(window, menu)); }
// Only tests the handle, without pass.
BOOL DrawMenuBar(HWND window) { return IsWindow(window); }

// The unnamed reserved number and rectangle are dropped, so no area is excluded from the menu's
// placement.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return pass(ztproc::trackPopupMenu(menu, flags, x, y, owner, nullptr));
}
// Null params means no excluded rectangle; otherwise only rcExclude is handed on and cbSize is not
// checked.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const TPMPARAMS* params) {
    return pass(ztproc::trackPopupMenu(menu, flags, x, y, owner, params ? &params->rcExclude : nullptr));
}

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
    return pass(ztproc::createAcceleratorTable(entries, count));
}
BOOL DestroyAcceleratorTable(HACCEL table) { return pass(ztproc::destroyAcceleratorTable(table)); }
int CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count) {
    return pass(ztproc::copyAcceleratorTable(table, entries, count));
}
int TranslateAcceleratorA(HWND window, HACCEL table, MSG* msg) {
    return pass(ztproc::translateAccelerator(window, table, msg));
}

namespace zt_platform {

void setMenuChooser(MenuChooser chooser) { ztproc::setMenuChooser(std::move(chooser)); }

// The span is split into pointer and count for the library; an empty one arrives as count 0, so
// the pointer must not be read then.
BOOL setMenuPictures(HMENU menu, HBITMAP strip, int cellWidth, COLORREF transparent, std::span<const UINT> commands) {
    return pass(ztproc::setMenuPictures(menu, strip, cellWidth, transparent, commands.data(), commands.size()));
}

}  // namespace zt_platform
