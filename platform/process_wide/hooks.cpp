// Window hooks: a chain per thread and kind, latest first.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>

#include "platform/process_wide/state.h"

namespace ztproc {
namespace {

// Keeps each thread's hook chains and a process-wide table from handle to hook, so that a handle
// leads back to its place in a chain. setHook puts a hook into both and raises the count of its
// kind. callHooks runs only the head of a chain; the others run as each procedure passes the call
// on through callNextHook. Erasing a hook's table entry decides who lowers the count. The table's
// lock and a thread's queue lock are not nested here, and no procedure is called with either taken
// by this code.
std::atomic<int> g_hookCount[2];
std::atomic<std::uintptr_t> g_nextHook{0x20004};

std::mutex& hookLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<std::uintptr_t, std::shared_ptr<Hook>>& hookTable() {
    static auto* t = new std::unordered_map<std::uintptr_t, std::shared_ptr<Hook>>;
    return *t;
}

int kindIndex(int kind) {
    if (kind == WH_CALLWNDPROC) return 0;
    if (kind == WH_CALLWNDPROCRET) return 1;
    return -1;
}

bool threadExists(DWORD threadId) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u", threadId);
    struct stat st;
    if (::stat(path, &st) == 0) return true;
    // Without /proc nothing can be told; the thread is taken at its word.
    return ::stat("/proc/self/task", &st) != 0;
}

std::shared_ptr<Hook> findHook(HHOOK hook) {
    std::lock_guard<std::mutex> g(hookLock());
    auto it = hookTable().find(reinterpret_cast<std::uintptr_t>(hook));
    return it == hookTable().end() ? nullptr : it->second;
}

// Takes a hook out of its thread's chain.
void unchain(const Hook& h) {
    // The hook refers to its thread weakly: once the thread's state is gone its chain went with
    // it, and there is nothing to take out.
    if (std::shared_ptr<ThreadState> q = h.thread.lock()) {
        QueueGuard g(q->lock);
        auto& chain = q->hooks[h.kind];
        chain.erase(std::remove_if(chain.begin(), chain.end(), [&](const auto& e) { return e.get() == &h; }),
                    chain.end());
    }
}

}  // namespace

bool hooksActive(int kindIndex) { return g_hookCount[kindIndex].load(std::memory_order_relaxed) > 0; }

void callHooks(ThreadState& q, int kindIndex, WPARAM fromThisThread, LPARAM record) {
    std::shared_ptr<Hook> first;
    {
        QueueGuard g(q.lock);
        if (!q.hooks[kindIndex].empty()) first = q.hooks[kindIndex].front();
    }
    // The shared pointer keeps the hook alive through the call even if it is unhooked meanwhile.
    // The queue lock is released by now, so the procedure may set or remove hooks itself.
    if (first) first->procedure(HC_ACTION, fromThisThread, record);
}

HHOOK setHook(int hookKind, HOOKPROC procedure, DWORD threadId) {
    const int k = kindIndex(hookKind);
    if (k < 0) {
        setError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!procedure) {
        setError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    if (threadId == 0) {
        setError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    if (threadId != currentThreadId() && !threadExists(threadId)) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<ThreadState> q = stateFor(threadId);
    auto h = std::make_shared<Hook>();
    // Handles rise in steps of 4 (0x20004, then 0x20008), so a removed hook's handle does not come
    // to mean a later hook.
    h->handle = reinterpret_cast<HHOOK>(g_nextHook.fetch_add(4));
    h->kind = k;
    h->procedure = procedure;
    h->thread = q;
    {
        QueueGuard g(q->lock);
        // The thread may have ended since the check above; this look shares one lock with the
        // insertion.
        if (!q->alive) {
            setError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        q->hooks[k].insert(q->hooks[k].begin(), h);
    }
    {
        std::lock_guard<std::mutex> g(hookLock());
        hookTable()[reinterpret_cast<std::uintptr_t>(h->handle)] = h;
    }
    g_hookCount[k].fetch_add(1);
    return h->handle;
}

BOOL unhook(HHOOK hook) {
    std::shared_ptr<Hook> h;
    {
        std::lock_guard<std::mutex> g(hookLock());
        // Only the caller that erases the entry lowers the count, so a second unhook of the same
        // handle fails here.
        auto it = hookTable().find(reinterpret_cast<std::uintptr_t>(hook));
        if (it == hookTable().end()) {
            setError(ERROR_INVALID_HOOK_HANDLE);
            return FALSE;
        }
        h = it->second;
        hookTable().erase(it);
    }
    unchain(*h);
    g_hookCount[h->kind].fetch_sub(1);
    return TRUE;
}

LRESULT callNextHook(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Hook> h = findHook(hook);
    if (!h) return 0;
    std::shared_ptr<ThreadState> q = h->thread.lock();
    if (!q) return 0;
    std::shared_ptr<Hook> next;
    {
        QueueGuard g(q->lock);
        auto& chain = q->hooks[h->kind];
        // In a chain C, B, A a call from B's procedure reaches A, and one from A's returns 0.
        auto it = std::find(chain.begin(), chain.end(), h);
        if (it != chain.end() && ++it != chain.end()) next = *it;
    }
    return next ? next->procedure(code, wParam, lParam) : 0;
}

void forgetHooks(const std::vector<std::shared_ptr<Hook>>& hooks) {
    if (hooks.empty()) return;
    std::lock_guard<std::mutex> g(hookLock());
    for (const auto& h : hooks) {
        // An entry unhook has already taken out is skipped, so no hook is counted down twice.
        if (hookTable().erase(reinterpret_cast<std::uintptr_t>(h->handle))) g_hookCount[h->kind].fetch_sub(1);
    }
}

}  // namespace ztproc
