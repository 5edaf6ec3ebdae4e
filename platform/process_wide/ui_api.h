// Internal to the platform layer: the user-interface part of libztprocess.so
// (module resources, the modal loop, dialogs, message boxes, menus and
// accelerators, the control classes and their drawing helpers), one call
// for each Win32 name of platform/graphics/win_resource.h, win_dialog.h,
// win_msgbox.h, win_menu.h and win_controls.h that needs the process-wide
// state, with the same arguments and results. Errors as in process_api.h:
// a failing call leaves its code for takeError(), which the wrappers move
// into the calling module.
#pragma once

#include <functional>

#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_dialog.h"
#include "platform/graphics/win_menu.h"
#include "platform/graphics/win_msgbox.h"
#include "platform/graphics/win_resource.h"
#include "platform/process_wide/process_api.h"

namespace ztproc {

// --- resources (resources.cpp) ---
// The program's module handle (what a null instance stands for).
ZTPROC_API HMODULE programModule();
ZTPROC_API void registerResources(HMODULE module, const zt_platform::ResourceTable* table);
ZTPROC_API void unregisterResources(const zt_platform::ResourceTable* table);
// The entries of a module's tables; null with ERROR_RESOURCE_NAME_NOT_FOUND.
ZTPROC_API const zt_platform::BitmapResource* findBitmapResource(HMODULE module, const char* name);
ZTPROC_API const zt_platform::MenuResource* findMenuResource(HMODULE module, const char* name);
ZTPROC_API const zt_platform::AcceleratorResource* findAcceleratorResource(HMODULE module, const char* name);
ZTPROC_API const zt_platform::DialogResource* findDialogResource(HMODULE module, const char* name);
ZTPROC_API const zt_platform::StringResource* findStringResource(HMODULE module, UINT id);
// Whether the module registered any table.
ZTPROC_API bool hasResources(HMODULE module);

// --- the modal loop (modal.cpp) ---
ZTPROC_API bool runModalLoop(const std::function<bool()>& ended, const std::function<bool(MSG&)>& filter);

// --- enabled, active and pointed-at windows (input.cpp) ---
ZTPROC_API BOOL enableWindow(HWND window, BOOL enable);
ZTPROC_API BOOL isWindowEnabled(HWND window);
ZTPROC_API HWND getActiveWindow();
ZTPROC_API HWND setActiveWindow(HWND window);
ZTPROC_API HWND windowFromPoint(POINT point);
ZTPROC_API BOOL trackMouseEvent(TRACKMOUSEEVENT* track);

// --- drawing (gdi_objects.cpp, gdi_ui_drawing.cpp) ---
ZTPROC_API DWORD getSysColor(int index);
ZTPROC_API HBRUSH getSysColorBrush(int index);
ZTPROC_API BOOL drawFocusRect(HDC dc, const RECT* rect);
ZTPROC_API int drawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);

// --- dialogs (dialogs.cpp) ---
ZTPROC_API INT_PTR dialogBox(HMODULE instance, const zt_platform::DialogResource* dialog, HWND parent,
                             DLGPROC procedure, LPARAM param);
ZTPROC_API HWND createDialog(HMODULE instance, const zt_platform::DialogResource* dialog, HWND parent,
                             DLGPROC procedure, LPARAM param);
ZTPROC_API BOOL endDialog(HWND dialog, INT_PTR result);
ZTPROC_API LRESULT defDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
ZTPROC_API BOOL isDialogMessage(HWND dialog, MSG* msg);
ZTPROC_API HWND getDlgItem(HWND dialog, int id);
ZTPROC_API HWND getNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
ZTPROC_API BOOL mapDialogRect(HWND dialog, RECT* rect);
ZTPROC_API LONG getDialogBaseUnits();

// --- message boxes (msgbox.cpp) ---
ZTPROC_API int messageBox(HWND owner, const char* text, const char* caption, UINT type);
ZTPROC_API void setMessageBoxHandler(zt_platform::MessageBoxHandler handler);

// --- menus and accelerators (menus.cpp, accelerators.cpp) ---
ZTPROC_API HMENU createMenu(bool popup);
ZTPROC_API BOOL destroyMenu(HMENU menu);
ZTPROC_API BOOL isMenu(HMENU menu);
ZTPROC_API BOOL insertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char* text);
ZTPROC_API BOOL removeMenu(HMENU menu, UINT position, UINT flags, bool destroy);
ZTPROC_API HMENU loadMenu(HMODULE instance, const char* name);
ZTPROC_API HMENU getSubMenu(HMENU menu, int position);
ZTPROC_API int getMenuItemCount(HMENU menu);
ZTPROC_API UINT getMenuItemID(HMENU menu, int position);
ZTPROC_API DWORD checkMenuItem(HMENU menu, UINT item, UINT flags);
ZTPROC_API BOOL enableMenuItem(HMENU menu, UINT item, UINT flags);
ZTPROC_API UINT getMenuState(HMENU menu, UINT item, UINT flags);
ZTPROC_API int getMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags);
ZTPROC_API HMENU getMenu(HWND window);
ZTPROC_API BOOL setMenu(HWND window, HMENU menu);
ZTPROC_API BOOL trackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner, const RECT* exclude);
ZTPROC_API void setMenuChooser(zt_platform::MenuChooser chooser);
ZTPROC_API BOOL setMenuPictures(HMENU menu, HBITMAP strip, int cellWidth, COLORREF transparent, const UINT* commands,
                                std::size_t count);
ZTPROC_API HACCEL createAcceleratorTable(const ACCEL* entries, int count);
ZTPROC_API BOOL destroyAcceleratorTable(HACCEL table);
ZTPROC_API int copyAcceleratorTable(HACCEL table, ACCEL* entries, int count);
ZTPROC_API HACCEL loadAccelerators(HMODULE instance, const char* name);
ZTPROC_API int translateAccelerator(HWND window, HACCEL table, MSG* msg);

// --- control classes (controls.cpp) ---
// Makes sure the system's classes are registered (they are from the start).
ZTPROC_API void registerControlClasses();

}  // namespace ztproc
