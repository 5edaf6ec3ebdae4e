// The process's registry of module resources: each module's tables by its
// handle, and the lookups of the loaders, dialogs and menus.
#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_api.h"

namespace ztproc {
namespace {

// Keeps a list of pairs of module handle and resource table, which modules add to and remove from,
// and answers lookups by scanning it under one mutex. The find functions each name one kind of
// entry and share lookup(), mostly through lookupById(), which first turns a Win32 style name into
// a number. A null module stands for the program both when registering and when looking up, so the
// two meet. Only pointers are stored, so a table must stay in place until it is unregistered.
struct Registered {
    HMODULE module;
    const zt_platform::ResourceTable* table;
};

// Allocated once and never deleted, like the list below, so that calls made while static objects
// are being destroyed still find both alive.
std::mutex& registryLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<Registered>& registry() {
    static auto* r = new std::vector<Registered>;
    return *r;
}

HMODULE moduleOrProgram(HMODULE module) { return module ? module : programModule(); }

// A name whose pointer value fits in 16 bits is an id: pointer value 101 gives id 101. For a real
// string it answers false and leaves id untouched.
bool numbered(const char* name, WORD* id) {
    if (!IS_INTRESOURCE(name)) return false;
    *id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    return true;
}

// The first entry of the module's tables that `match` takes, or null with
// ERROR_RESOURCE_NAME_NOT_FOUND. Entries are never copied: they stay valid
// while their module keeps its tables registered.
template <class Entry, class Parts, class Match>
const Entry* lookup(HMODULE module, Parts parts, Match match) {
    module = moduleOrProgram(module);
    std::lock_guard<std::mutex> g(registryLock());
    // A module may have several tables; they are searched in the order registered and the first
    // match wins.
    for (const Registered& r : registry()) {
        if (r.module != module) continue;
        // What parts returns by value is gone once this function returns, so it must be a view of
        // the table's entries, not a container owning them.
        for (const Entry& e : parts(*r.table))
            if (match(e)) return &e;
    }
    setError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// String names are not searched for: they fail with the same error as an id that no table has.
template <class Entry, class Parts>
const Entry* lookupById(HMODULE module, const char* name, Parts parts) {
    WORD id = 0;
    if (!numbered(name, &id)) {
        setError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return lookup<Entry>(module, parts, [id](const Entry& e) { return e.id == id; });
}

}  // namespace

HMODULE programModule() {
    // glibc's handle of the program is its link map, as dladdr1 and
    // dlopen of a shared object answer theirs.
    static HMODULE program = [] {
        void* h = dlopen(nullptr, RTLD_LAZY);
        return static_cast<HMODULE>(h);
    }();
    return program;
}

void registerResources(HMODULE module, const zt_platform::ResourceTable* table) {
    if (!table) return;
    std::lock_guard<std::mutex> g(registryLock());
    // Duplicates are not checked for: a table registered twice is listed twice.
    registry().push_back(Registered{moduleOrProgram(module), table});
}

// Goes by the table's address alone, so it drops each listing of it, under whichever module; an
// unknown table changes nothing.
void unregisterResources(const zt_platform::ResourceTable* table) {
    std::lock_guard<std::mutex> g(registryLock());
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [table](const Registered& e) { return e.table == table; }), r.end());
}

const zt_platform::BitmapResource* findBitmapResource(HMODULE module, const char* name) {
    return lookupById<zt_platform::BitmapResource>(module, name,
                                                   [](const zt_platform::ResourceTable& t) { return t.bitmaps; });
}

const zt_platform::MenuResource* findMenuResource(HMODULE module, const char* name) {
    return lookupById<zt_platform::MenuResource>(module, name,
                                                 [](const zt_platform::ResourceTable& t) { return t.menus; });
}

const zt_platform::AcceleratorResource* findAcceleratorResource(HMODULE module, const char* name) {
    return lookupById<zt_platform::AcceleratorResource>(
        module, name, [](const zt_platform::ResourceTable& t) { return t.accelerators; });
}

const zt_platform::DialogResource* findDialogResource(HMODULE module, const char* name) {
    return lookupById<zt_platform::DialogResource>(module, name,
                                                   [](const zt_platform::ResourceTable& t) { return t.dialogs; });
}

// The id comes as a number already, so it goes straight to lookup() without the 16-bit narrowing.
const zt_platform::StringResource* findStringResource(HMODULE module, UINT id) {
    return lookup<zt_platform::StringResource>(
        module, [](const zt_platform::ResourceTable& t) { return t.strings; },
        [id](const zt_platform::StringResource& e) { return e.id == id; });
}

// True once a table is registered for the module, even one without entries; a false answer leaves
// no error.
bool hasResources(HMODULE module) {
    module = moduleOrProgram(module);
    std::lock_guard<std::mutex> g(registryLock());
    return std::any_of(registry().begin(), registry().end(),
                       [module](const Registered& r) { return r.module == module; });
}

}  // namespace ztproc
