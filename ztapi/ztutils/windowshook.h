// Watching the window messages of one thread: a hook object installs the
// platform's message hook (win_hook.h) for a thread, and the hook procedure
// finds the object of the calling thread in a module-wide map per hook kind
// and hands each message to the handler that the object's function map
// chooses by message number.
//
// - WndProcHook sees each message sent to a window of the thread before its
//   window procedure runs, WndProcRetHook after it.
// - One hook object per kind and thread at a time; it is used by the thread
//   it watches, and must be created and destroyed while that thread is not
//   inside its hook procedure (in this library both happen on the watched
//   thread itself).
// - The most-derived class calls uninstall() in its own destructor, before
//   its handlers are gone.
// - A message without a handler, or any library error a handler throws, is
//   logged as a caught error inside the hook procedure and goes no further:
//   nothing unwinds through the platform's hook call.
#pragma once

#include <cstdint>
#include <map>

#include "funcmap.h"
#include "jdiag.h"
#include "jerror.h"
#include "jthread.h"
#include "platform/win_error.h"
#include "platform/win_hook.h"
#include "platform/win_thread.h"

namespace zt_utils {

// The three values of one hook call.
struct HookCall {
    int code;
    WPARAM wParam;
    LPARAM lParam;
};

namespace win_def {
// One window message as a handler gets it (the message number is the key).
struct _msg {
    HWND hwnd;
    WPARAM wParam;
    LPARAM lParam;
};
}  // namespace win_def

class IWinHook {
public:
    virtual ~IWinHook() = default;
    virtual void onHook(const HookCall& call) = 0;
    virtual LRESULT callNextHook(const HookCall& call) = 0;
};

// Before the window procedure; lParam points to a CWPSTRUCT.
struct WndProcHookPolicy {
    static constexpr int kHookKind = WH_CALLWNDPROC;
};
// After the window procedure; lParam points to a CWPRETSTRUCT.
struct WndProcRetHookPolicy {
    static constexpr int kHookKind = WH_CALLWNDPROCRET;
};

template <class Policy>
class WinHookImpl : public IWinHook {
public:
    // Installs the policy's hook for the thread and registers this object.
    // Throws JTextError "hook already installed for this thread" when the
    // thread has one of this kind, JSysError "SetWindowsHookEx" (tag 100)
    // when the platform refuses.
    explicit WinHookImpl(unsigned threadId);
    // Unregisters the object. Destroyed while still installed, it reports
    // the assertion "m_hHook==0" and then removes the hook, so that the
    // platform never calls into an object that is gone.
    ~WinHookImpl() override;
    WinHookImpl(const WinHookImpl&) = delete;
    WinHookImpl& operator=(const WinHookImpl&) = delete;

    void uninstall();
    LRESULT callNextHook(const HookCall& call) override {
        return CallNextHookEx(m_hHook, call.code, call.wParam, call.lParam);
    }
    unsigned getThreadId() const { return m_dwThreadId; }
    bool isInstalled() const { return m_hHook != nullptr; }

    // The procedure given to the platform.
    static LRESULT hookProc(int code, WPARAM wParam, LPARAM lParam);

protected:
    HHOOK m_hHook = nullptr;
    unsigned m_dwThreadId;

private:
    // Module-wide per policy: the hook object of each watched thread.
    static std::map<unsigned, IWinHook*>& s_mapHooks() {
        static auto* map = new std::map<unsigned, IWinHook*>;
        return *map;
    }
    static JMutex& s_oLock() {
        static auto* lock = new JMutex;
        return *lock;
    }
};

using WinFuncMap = unary_funcmap<unsigned int, const win_def::_msg&, long>;

class WndProcHook : public WinHookImpl<WndProcHookPolicy>, public WinFuncMap {
public:
    explicit WndProcHook(unsigned threadId) : WinHookImpl<WndProcHookPolicy>(threadId) {}
    void onHook(const HookCall& call) override;
};

class WndProcRetHook : public WinHookImpl<WndProcRetHookPolicy>, public WinFuncMap {
public:
    explicit WndProcRetHook(unsigned threadId) : WinHookImpl<WndProcRetHookPolicy>(threadId) {}
    // The result of the window procedure is not passed on.
    void onHook(const HookCall& call) override;
};

template <class Policy>
WinHookImpl<Policy>::WinHookImpl(unsigned threadId) : m_dwThreadId(threadId) {
    JAutoLock lock(s_oLock());
    if (s_mapHooks().count(threadId))
        throw new JTextError(__FILE__, __LINE__, "hook already installed for this thread");
    m_hHook = SetWindowsHookExA(Policy::kHookKind, &WinHookImpl::hookProc, nullptr, threadId);
    if (!m_hHook) throw new JSysError(GetLastError(), "SetWindowsHookEx", __FILE__, __LINE__, 100);
    s_mapHooks()[threadId] = this;
}

template <class Policy>
WinHookImpl<Policy>::~WinHookImpl() {
    bool found = false;
    {
        JAutoLock lock(s_oLock());
        auto itHook = s_mapHooks().find(m_dwThreadId);
        if (itHook != s_mapHooks().end() && itHook->second == this) {
            s_mapHooks().erase(itHook);
            found = true;
        }
    }
    ZT_ASSERT_TEXT(found, "itHook!=s_mapHooks.end()");
    ZT_ASSERT_TEXT(m_hHook == nullptr, "m_hHook==0");
    if (m_hHook) {
        UnhookWindowsHookEx(m_hHook);
        m_hHook = nullptr;
    }
}

template <class Policy>
void WinHookImpl<Policy>::uninstall() {
    ZT_ASSERT_TEXT(m_hHook != nullptr, "m_hHook!=0");
    if (!m_hHook) return;
    UnhookWindowsHookEx(m_hHook);
    m_hHook = nullptr;
}

template <class Policy>
LRESULT WinHookImpl<Policy>::hookProc(int code, WPARAM wParam, LPARAM lParam) {
    IWinHook* hook = nullptr;
    {
        JAutoLock lock(s_oLock());
        auto itHook = s_mapHooks().find(GetCurrentThreadId());
        if (itHook != s_mapHooks().end()) hook = itHook->second;
    }
    if (!hook) {
        ZT_ASSERT_TEXT(hook != nullptr, "itHook!=s_mapHooks.end()");
        return 0;
    }
    const HookCall call{code, wParam, lParam};
    if (code >= 0) {
        try {
            hook->onHook(call);
        } catch (JError* e) {
            reportCaughtError(e, __FILE__, __LINE__);
        }
    }
    return hook->callNextHook(call);
}

}  // namespace zt_utils
