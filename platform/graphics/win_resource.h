// Module resources: the pictures, menus, accelerator tables, strings and
// dialog templates a module carries, found by its module handle (the
// HINSTANCE the caller passes), and the calls that load them.
//
// A module's resources are C++ tables (ResourceTable below) that the module
// registers while it loads, with a static zt_platform::ModuleResources
// object; pictures are BMP files that the build embeds (the CMake step
// zt_add_resources, cmake/ZtResources.cmake, which writes such a table for
// them). A module may register several tables: they are searched in the
// order they were registered. The registry is process-wide, so one module
// can load another's resources by its handle, as on Windows.
//
// Module handles are those of win_library.h: LoadLibraryA's answer for a
// shared object, GetModuleHandleA(nullptr) for the program. A null handle
// stands for the program, as on Windows. Resource names are numbers
// (MAKEINTRESOURCE); a name given as a text is never found
// (ERROR_RESOURCE_NAME_NOT_FOUND).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/graphics/gdi_handles.h"
#include "platform/win_error.h"
#include "platform/win_version.h"  // ERROR_RESOURCE_TYPE_NOT_FOUND

struct HACCEL__;
using HACCEL = HACCEL__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;

// A resource number as a name; IS_INTRESOURCE tells such a name from a text.
inline const char* MAKEINTRESOURCEA(unsigned id) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline const char* MAKEINTRESOURCE(unsigned id) { return MAKEINTRESOURCEA(id); }
inline bool IS_INTRESOURCE(const char* name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

// An accelerator: a key (a virtual-key code with FVIRTKEY, else a
// character) with its modifiers, and the command it gives.
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
static_assert(sizeof(ACCEL) == 6);

namespace zt_platform {

// A BMP file's bytes, as the build embedded it.
struct BitmapResource {
    WORD id;
    const unsigned char* data;
    std::size_t size;
};

// One entry of a menu template. Entries of depth 0 are the menu's own; an
// entry of depth n + 1 belongs to the popup of the nearest entry of depth n
// above it, which carries MF_POPUP (win_menu.h). text is null for a
// separator (MF_SEPARATOR); id is the command (0 for popups).
struct MenuItemResource {
    int depth;
    const char* text;
    UINT id;
    UINT flags;
};
struct MenuResource {
    WORD id;
    std::span<const MenuItemResource> items;
};

struct AcceleratorResource {
    WORD id;
    std::span<const ACCEL> entries;
};

struct StringResource {
    UINT id;
    const char* text;
};

// A dialog template. Sizes are in dialog units of the template's font
// (win_dialog.h: MapDialogRect); with WS_CHILD the dialog is a child of the
// window it is created for, else a pop-up it owns. className null is the
// dialog class; fontFace is used with DS_SETFONT.
struct DialogItemResource {
    const char* className;  // "BUTTON", "STATIC", "EDIT", "LISTBOX", ... or any registered class
    WORD id;
    const char* text;
    short x, y, cx, cy;
    DWORD style;  // WS_CHILD and WS_VISIBLE are added, as the resource compiler does
    DWORD exStyle = 0;
    bool hidden = false;  // made without WS_VISIBLE ("NOT WS_VISIBLE")
};
struct DialogResource {
    WORD id;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
    const char* caption;
    const char* fontFace;
    WORD pointSize;
    std::span<const DialogItemResource> items;
    const char* className = nullptr;
};

// What one table of a module holds; any part may be empty.
struct ResourceTable {
    std::span<const BitmapResource> bitmaps;
    std::span<const MenuResource> menus;
    std::span<const AcceleratorResource> accelerators;
    std::span<const StringResource> strings;
    std::span<const DialogResource> dialogs;
};

// Registers a table under the module whose code or data holds `table` for
// as long as the object lives; a module keeps one as a static object. The
// table must outlive it.
class ModuleResources {
public:
    explicit ModuleResources(const ResourceTable& table);
    ~ModuleResources();
    ModuleResources(const ModuleResources&) = delete;
    ModuleResources& operator=(const ModuleResources&) = delete;

private:
    const ResourceTable* m_table;
};

// The module this copy of the layer is linked into.
HMODULE thisModule();

}  // namespace zt_platform

inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;

// A picture resource as a DIB section of its own depth (24 or 32 bits; 1,
// 4, 8 and 16-bit pictures become 24-bit ones) and its own orientation.
// BMP files of every common form are read: the core, info and V4/V5
// headers, BI_RGB, BI_BITFIELDS, BI_RLE8 and BI_RLE4, at most 16384 pixels
// a side and 2^24 pixels in all. Null with ERROR_RESOURCE_NAME_NOT_FOUND
// for an unknown name, ERROR_INVALID_DATA for a picture that is no BMP.
// The caller deletes the bitmap (DeleteObject).
HBITMAP LoadBitmapA(HINSTANCE instance, const char* name);
// IMAGE_BITMAP only (icons and cursors: null with
// ERROR_RESOURCE_TYPE_NOT_FOUND). With LR_LOADFROMFILE the name is a file's
// path (win_files.h rules) and the instance is not used; cx and cy, when
// not 0, stretch the picture to that size (nearest pixel). Every other flag
// is accepted and changes nothing: the answer is always a DIB section.
HANDLE LoadImageA(HINSTANCE instance, const char* name, UINT type, int cx, int cy, UINT flags);
// Copies string resource `id` (at most size - 1 bytes and a zero) and
// answers its length; 0 with ERROR_RESOURCE_NAME_NOT_FOUND when the module
// has no such string.
int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size);
// Menus and accelerator tables are loaded by LoadMenuA and LoadAcceleratorsA
// (win_menu.h).

// Pointer shapes and icons are the presenter's own here: these answer a
// handle that a window class may keep (never null for the system's
// IDC_ and IDI_ names and for any name of a module that registered
// resources), and nothing is drawn from it.
inline const char* const IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const char* const IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const char* const IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const char* const IDC_HAND = MAKEINTRESOURCEA(32649);
inline const char* const IDI_APPLICATION = MAKEINTRESOURCEA(32512);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
HICON LoadIconA(HINSTANCE instance, const char* name);
