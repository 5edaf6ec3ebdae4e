// The Win32 names of module resources, over the process-wide registry;
// each moves the library's error into this module's last error.
#include "platform/graphics/win_resource.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process_wide/bitmap_file.h"
#include "platform/process_wide/ui_api.h"
#include "platform/win_codepage.h"
#include "platform/win_files.h"
#include "platform/win_sync.h"

using ztproc::pass;

namespace {

// The module whose image holds an address: glibc's link map, which is also
// the handle dlopen answers for it (and for the program, dlopen(nullptr)).
HMODULE moduleOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    return map;
}

// A whole file of at most `limit` bytes; false with the last error set.
bool readWholeFile(const char* path, std::size_t limit, std::vector<unsigned char>* out) {
    const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (n <= 0) return false;
    std::u16string wide(static_cast<std::size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
    HANDLE f = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    out->clear();
    unsigned char chunk[65536];
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(f, chunk, sizeof chunk, &done, nullptr)) {
            const DWORD e = GetLastError();
            CloseHandle(f);
            SetLastError(e);
            return false;
        }
        if (done == 0) break;
        if (out->size() + done > limit) {
            CloseHandle(f);
            SetLastError(ERROR_INVALID_DATA);
            return false;
        }
        out->insert(out->end(), chunk, chunk + done);
    }
    CloseHandle(f);
    return true;
}

// The handles LoadCursorA and LoadIconA give: a pointer shape is the
// presenter's own, so one token stands for every shape.
struct PointerShape {
    int unused;
} g_pointerShape;

}  // namespace

namespace zt_platform {

ModuleResources::ModuleResources(const ResourceTable& table) : m_table(&table) {
    ztproc::registerResources(moduleOf(&table), &table);
}

ModuleResources::~ModuleResources() { ztproc::unregisterResources(m_table); }

HMODULE thisModule() { return moduleOf(reinterpret_cast<const void*>(&thisModule)); }

}  // namespace zt_platform

HBITMAP LoadBitmapA(HINSTANCE instance, const char* name) {
    const zt_platform::BitmapResource* b = pass(ztproc::findBitmapResource(instance, name));
    if (!b) return nullptr;
    return pass(ztproc::bitmapFromFile(b->data, b->size, 0, 0));
}

HANDLE LoadImageA(HINSTANCE instance, const char* name, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (cx < 0 || cy < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & LR_LOADFROMFILE) {
        if (!name || IS_INTRESOURCE(name)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Bounded by the largest picture a BMP may hold here.
        constexpr std::size_t kLimit = 4 * static_cast<std::size_t>(ztproc::kBitmapFileMaxPixels) + (1 << 20);
        std::vector<unsigned char> bytes;
        if (!readWholeFile(name, kLimit, &bytes)) return nullptr;
        return pass(ztproc::bitmapFromFile(bytes.data(), bytes.size(), cx, cy));
    }
    const zt_platform::BitmapResource* b = pass(ztproc::findBitmapResource(instance, name));
    if (!b) return nullptr;
    return pass(ztproc::bitmapFromFile(b->data, b->size, cx, cy));
}

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size) {
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = '\0';
    const zt_platform::StringResource* s = pass(ztproc::findStringResource(instance, id));
    if (!s) return 0;
    const std::size_t n = std::min(std::strlen(s->text), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, s->text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HCURSOR LoadCursorA(HINSTANCE instance, const char* name) {
    if (!name || (instance && !ztproc::hasResources(instance))) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(&g_pointerShape);
}

HICON LoadIconA(HINSTANCE instance, const char* name) { return LoadCursorA(instance, name); }
