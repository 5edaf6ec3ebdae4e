// Internal to the platform layer: the user-interface part of libztprocess.so
// (module resources, the modal loop, dialogs, message boxes, menus and
// accelerators, the control classes and their drawing helpers), one call
// for each Win32 name of platform/graphics/win_resource.h, win_dialog.h,
// win_msgbox.h, win_menu.h and win_controls.h that needs the process-wide
// state, with the same arguments and results. Errors as in process_api.h:
// a failing call leaves its code for takeError(), which the wrappers move
// into the calling module.
#pragma once

#include "platform/graphics/win_controls.h"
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

// --- drawing (gdi_objects.cpp, gdi_ui_drawing.cpp) ---
ZTPROC_API DWORD getSysColor(int index);
ZTPROC_API HBRUSH getSysColorBrush(int index);
ZTPROC_API BOOL drawFocusRect(HDC dc, const RECT* rect);
ZTPROC_API int drawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);

}  // namespace ztproc
