// Accelerator tables: made from entries or loaded from a module's
// template, and the translation of a key message into WM_COMMAND.
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process_wide/state.h"
#include "platform/process_wide/ui_internal.h"

namespace ztproc {
namespace {

// Keeps accelerator tables in one process-wide map from handle to a shared, read-only Table,
// guarded by tablesLock. Tables made from entries and tables loaded from a template both enter it
// through enterLocked. Readers take a shared_ptr through find and then work without the lock, so a
// table destroyed meanwhile stays intact until they are done. Translation walks the entries in
// order and sends WM_COMMAND for the first that matches the message and the modifier keys.
struct Table {
    std::vector<ACCEL> entries;
    bool loaded = false;  // from a template: lives as long as the process
};

std::mutex& tablesLock() {
    // Allocated once and not freed, so the lock still works while other statics are being
    // destroyed at exit.
    static auto* m = new std::mutex;
    return *m;
}
std::map<HACCEL, std::shared_ptr<const Table>>& tables() {
    static auto* t = new std::map<HACCEL, std::shared_ptr<const Table>>;
    return *t;
}
// The handle of each template loaded.
std::map<const zt_platform::AcceleratorResource*, HACCEL>& loadedTables() {
    // Keyed by the template's address, so loading the same template again finds the handle it was
    // given first.
    static auto* t = new std::map<const zt_platform::AcceleratorResource*, HACCEL>;
    return *t;
}
std::uintptr_t g_nextTable = 0x9000;

// Under tablesLock.
HACCEL enterLocked(std::vector<ACCEL> entries, bool loaded) {
    // The counter moves on before it is used: the first handle is 0x9004, the next 0x9008.
    // Destroying a table does not give its value back, so a stale handle does not come to name a
    // newer table.
    const auto handle = reinterpret_cast<HACCEL>(g_nextTable += 4);
    auto t = std::make_shared<Table>();
    t->entries = std::move(entries);
    t->loaded = loaded;
    tables()[handle] = std::move(t);
    return handle;
}

std::shared_ptr<const Table> find(HACCEL handle) {
    std::lock_guard<std::mutex> g(tablesLock());
    auto it = tables().find(handle);
    return it == tables().end() ? nullptr : it->second;
}

bool down(int key) { return (getKeyState(key) & 0x8000) != 0; }

}  // namespace

HACCEL createAcceleratorTable(const ACCEL* entries, int count) {
    if (!entries || count <= 0) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(tablesLock());
    return enterLocked(std::vector<ACCEL>(entries, entries + count), false);
}

BOOL destroyAcceleratorTable(HACCEL table) {
    std::lock_guard<std::mutex> g(tablesLock());
    auto it = tables().find(table);
    if (it == tables().end()) {
        setError(ERROR_INVALID_ACCEL_HANDLE);
        return FALSE;
    }
    // A loaded table stays, yet the call succeeds. Erasing it would leave loadedTables with a
    // handle that find no longer knows.
    if (!it->second->loaded) tables().erase(it);
    return TRUE;
}

int copyAcceleratorTable(HACCEL table, ACCEL* entries, int count) {
    std::shared_ptr<const Table> t = find(table);
    if (!t) {
        setError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    const int size = static_cast<int>(t->entries.size());
    // A null buffer asks for the size. Otherwise a table of 5 entries with a count of 3 copies and
    // returns 3.
    if (!entries) return size;
    const int n = std::min(size, count);
    for (int i = 0; i < n; ++i) entries[i] = t->entries[static_cast<std::size_t>(i)];
    return n;
}

HACCEL loadAccelerators(HMODULE instance, const char* name) {
    const zt_platform::AcceleratorResource* r = findAcceleratorResource(instance ? instance : programModule(), name);
    if (!r) return nullptr;
    std::lock_guard<std::mutex> g(tablesLock());
    // The slot starts null on the first load. The lock covers both the test and the entry, so two
    // threads loading one template get one handle.
    HACCEL& slot = loadedTables()[r];
    if (!slot) slot = enterLocked(std::vector<ACCEL>(r->entries.begin(), r->entries.end()), true);
    return slot;
}

int translateAccelerator(HWND window, HACCEL table, MSG* msg) {
    std::shared_ptr<const Table> t = find(table);
    if (!t) {
        setError(ERROR_INVALID_ACCEL_HANDLE);
        return 0;
    }
    if (!msg || !isWindow(window)) {
        setError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    const UINT m = msg->message;
    const bool keyMessage = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    const bool charMessage = m == WM_CHAR || m == WM_SYSCHAR;
    if (!keyMessage && !charMessage) return 0;
    // A system key or character message counts as Alt held, whatever the key state says.
    const bool shift = down(VK_SHIFT), control = down(VK_CONTROL),
               alt = down(VK_MENU) || m == WM_SYSKEYDOWN || m == WM_SYSCHAR;
    for (const ACCEL& a : t->entries) {
        if (a.fVirt & FVIRTKEY) {
            if (!keyMessage || a.key != msg->wParam) continue;
            // Modifiers must match exactly: an entry for Ctrl+S does not fire while Shift is held
            // too.
            if (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != control ||
                ((a.fVirt & FALT) != 0) != alt)
                continue;
        } else {
            // A character entry: the character itself, Alt as the entry says.
            if (!charMessage || a.key != msg->wParam || ((a.fVirt & FALT) != 0) != alt) continue;
        }
        // The 1 in the high word marks an accelerator: command 100 gives 0x10064. No lock is held
        // here, so the window's handler may itself create or destroy tables.
        ui::send(window, WM_COMMAND, static_cast<WPARAM>(a.cmd) | (static_cast<WPARAM>(1) << 16), 0);
        return 1;
    }
    return 0;
}

}  // namespace ztproc
