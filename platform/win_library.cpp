/*
 * Maps the Win32 module calls onto dlopen, dlsym and dlclose. A module handle is either the
 * address of a built-in module's descriptor or a raw dlopen handle, so loading, lookup and freeing
 * deal with the built-in kind first. Loads count each dlopen handle in a map guarded by one mutex,
 * and symbol lookup and freeing accept only handles counted there. A handle from GetModuleHandleA
 * adds no count.
 */
#include "platform/win_library.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library_internal.h"
#include "platform/win_error.h"
#include "platform/case_blind.h"

namespace {

// System libraries the client loads by their DLL names, with the shared
// objects that stand for them, newest first.
struct SystemLibrary {
    // Lower case and without a version suffix, because the key compared with it has been lowered
    // and trimmed.
    const char* stem;
    std::vector<const char*> sonames;
};

const SystemLibrary kSystemLibraries[] = {
    {"avcodec", {"libavcodec.so.60", "libavcodec.so.59", "libavcodec.so.58", "libavcodec.so"}},
    {"avutil", {"libavutil.so.58", "libavutil.so.57", "libavutil.so.56", "libavutil.so"}},
    {"libxml2", {"libxml2.so.2"}},
    {"lame_enc", {"libmp3lame.so.0"}},
};

// The address of each entry doubles as its HMODULE.
const pf::BuiltinModule* const kBuiltins[] = {&pf::kNtdllModule};

// Allocated once and never deleted, so calls made from static destructors at exit still find a
// live mutex; the map below is kept the same way.
std::mutex& registryLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// dlopen handles given out and not yet freed, with their counts.
std::map<void*, int>& loaded() {
    // Callers hold registryLock() while they touch the map.
    static auto* m = new std::map<void*, int>;
    return *m;
}

using zt_platform::endsWithNoCase;
using zt_platform::lowerCase;

// Compares addresses only and never reads through the handle, so a stale or foreign value just
// gives null.
const pf::BuiltinModule* builtinOf(HMODULE module) {
    for (const pf::BuiltinModule* b : kBuiltins)
        if (module == const_cast<pf::BuiltinModule*>(b)) return b;
    return nullptr;
}

// The folder of the module this copy of the layer is linked into.
std::string ownFolder() {
    Dl_info info{};
    std::string path;
    // The loader may report a relative name for the program itself; only an absolute one is usable
    // here, otherwise the executable's path is read from /proc.
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname && info.dli_fname[0] == '/') {
        path = info.dli_fname;
    } else {
        char buf[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        // readlink writes no terminator, so the length has to come from n.
        if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
    }
    const std::size_t slash = path.rfind('/');
    // "/opt/app/libx.so" gives "/opt/app"; an unknown path gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

HMODULE openPath(const std::string& path) {
    // RTLD_NOW makes unresolved functions fail here instead of at their first call. The library's
    // constructors run inside dlopen, so the registry lock is taken only afterwards: it is not
    // recursive, and a constructor may load libraries too.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    std::lock_guard<std::mutex> lock(registryLock());
    // dlopen answers the same handle for a library opened again, so this count rises in step with
    // the loader's own.
    ++loaded()[h];
    return h;
}

}  // namespace

const char* pf::BuiltinModuleMessage(HMODULE module, DWORD id) {
    const BuiltinModule* b = builtinOf(module);
    return b && b->message ? b->message(id) : nullptr;
}

HMODULE LoadLibraryExA(const char* name, HANDLE, DWORD) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    // Built-ins are matched on the file name alone, whatever the folder, and win over a file on
    // disk. No count is taken.
    for (const pf::BuiltinModule* b : kBuiltins)
        if (lowerCase(base) == b->fileName) return const_cast<pf::BuiltinModule*>(b);

    std::vector<std::string> files;
    std::string stem;
    if (endsWithNoCase(base, ".dll")) {
        stem = base.substr(0, base.size() - 4);
        // "Foo.dll" becomes "Foo.so", then "libFoo.so"; the caller's letter case is kept.
        files = {stem + ".so", "lib" + stem + ".so"};
    } else {
        files = {base};
    }

    // Never the current directory: relative names are taken from the module's
    // own folder.
    std::string folder = !dir.empty() && dir[0] == '/' ? dir : ownFolder() + (dir.empty() ? "" : "/" + dir);
    if (path[0] == '/' && dir.empty()) folder = "";  // a file at the root
    // With this module in /opt/app, "sub\foo.dll" tries /opt/app/sub/foo.so, then
    // /opt/app/sub/libfoo.so.
    for (const std::string& f : files) {
        const std::string full = folder + "/" + f;
        if (!fileExists(full)) continue;
        if (HMODULE h = openPath(full)) return h;
        // The first file that exists decides: if it cannot be loaded, neither the other name nor
        // the system table is tried.
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }

    if (dir.empty() && !stem.empty()) {
        std::string key = lowerCase(stem);
        // Versioned DLL names ("avcodec-52") stand for the same library.
        const std::size_t dash = key.rfind('-');
        // Only a dash followed by nothing but digits is cut: "avcodec-52" becomes "avcodec", while
        // "foo-bar" and "foo-" stay whole.
        if (dash != std::string::npos && dash + 1 < key.size() &&
            key.find_first_not_of("0123456789", dash + 1) == std::string::npos)
            key.resize(dash);
        for (const SystemLibrary& lib : kSystemLibraries) {
            if (key != lib.stem) continue;
            // These names hold no slash, so dlopen looks them up on the dynamic linker's search
            // path.
            for (const char* soname : lib.sonames)
                if (HMODULE h = openPath(soname)) return h;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryA(const char* name) { return LoadLibraryExA(name, nullptr, 0); }

HMODULE GetModuleHandleA(const char* name) {
    if (!name) {
        // The program's link map, which is what dladdr1 tells of its code.
        static void* program = dlopen(nullptr, RTLD_LAZY);
        return program;
    }
    std::string base(name);
    std::replace(base.begin(), base.end(), '\\', '/');
    if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
    base = lowerCase(base);
    for (const pf::BuiltinModule* b : kBuiltins)
        if (base == b->fileName) return const_cast<pf::BuiltinModule*>(b);
    std::vector<std::string> wanted{base};
    if (endsWithNoCase(base, ".dll")) {
        const std::string stem = base.substr(0, base.size() - 4);
        wanted = {stem + ".so", "lib" + stem + ".so"};
    }
    // dl_iterate_phdr takes a plain function pointer, so the lambda cannot capture; its input and
    // result travel through this struct.
    struct Search {
        const std::vector<std::string>* wanted;
        std::string found;
    } search{&wanted, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            const std::size_t slash = path.rfind('/');
            const std::string file = lowerCase(slash == std::string::npos ? path : path.substr(slash + 1));
            for (const std::string& w : *s->wanted)
                if (!file.empty() && file == w) {
                    s->found = path;
                    // A nonzero answer ends the iteration at the first match.
                    return 1;
                }
            return 0;
        },
        &search);
    if (!search.found.empty()) {
        // RTLD_NOLOAD yields a handle only if the library is still loaded, so a query never loads
        // anything.
        if (void* h = dlopen(search.found.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(h);  // still loaded: the handle stays good without the reference
            return h;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    // Built-ins are static objects with no count, so freeing one always succeeds and changes
    // nothing.
    if (builtinOf(module)) return TRUE;
    {
        std::lock_guard<std::mutex> lock(registryLock());
        auto it = loaded().find(module);
        if (it == loaded().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // At zero the entry goes, and a further free of the handle is refused before it reaches
        // dlclose.
        if (--it->second == 0) loaded().erase(it);
    }
    // Called after the lock is released, because the library's destructors may run here and call
    // back into this layer.
    dlclose(module);
    return TRUE;
}

void* GetProcAddress(HMODULE module, const char* name) {
    void* address = nullptr;
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const pf::BuiltinModule* b = builtinOf(module)) {
        address = b->lookup(name);
    } else {
        {
            std::lock_guard<std::mutex> lock(registryLock());
            // The handle is checked before dlsym sees it; the lock covers the check, not the
            // lookup.
            if (!loaded().count(module)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
        }
        address = dlsym(module, name);
    }
    if (!address) SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    std::string path;
    // Null stands for the module this layer is linked into, not necessarily the program.
    if (!module) {
        Dl_info info{};
        path = ownFolder();
        if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) && info.dli_fname && info.dli_fname[0] == '/')
            path = info.dli_fname;
        else {
            char buf[PATH_MAX];
            const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
            if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
        }
    } else if (const pf::BuiltinModule* b = builtinOf(module)) {
        // A built-in has no file on disk, so its bare name is the answer.
        path = b->fileName;
    } else {
        link_map* map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = map->l_name;
        // The program's link map carries no name.
        if (path.empty()) {
            char buf[PATH_MAX];
            const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
            if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
        }
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Keeps one byte for the terminator: with size 5, "/a/lib.so" is cut to "/a/l" and 4 is
    // returned.
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}
