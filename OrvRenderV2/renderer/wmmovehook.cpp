/*
 * Maps each known ancestor window to the registered controls below it and passes the ancestor's
 * WM_MOVE on to them. Registering walks up the parent chain to fill the map; getHandler then sends
 * each message either to onMove, which looks the window up there, or to a handler that does
 * nothing. The set of controls decides how long the hook lives, the map who is told.
 */
#include "wmmovehook.h"

#include "JLog.h"
#include "debug_switches.h"
#include "jdiag.h"
#include "platform/win_window.h"

namespace {

JThreadLocal& hookSlot() {
    static auto* slot = new JThreadLocal;
    return *slot;
}

}  // namespace

// Hooks the constructing thread, so registration has to run on the thread that owns the windows.
WmMoveHook::WmMoveHook() : zt_utils::WndProcRetHook(GetCurrentThreadId()) {}

WmMoveHook::~WmMoveHook() {
    if (isInstalled())
        uninstall();
    else
        ZT_ASSERT_TEXT(false, "m_hHook!=0");
    m_setCtrls.clear();
    m_mapParents.clear();
}

WmMoveHook* WmMoveHook::current() { return static_cast<WmMoveHook*>(hookSlot().getValue()); }

void WmMoveHook::registerWindow(HWND control) {
    WmMoveHook* hook = current();
    if (!hook) {
        // If construction throws, the slot stays empty and the next registration tries again.
        hook = new WmMoveHook;
        hookSlot().setValue(hook);
    }
    hook->addCtrl(control);
}

void WmMoveHook::unregisterWindow(HWND control) {
    WmMoveHook* hook = current();
    if (!hook) {
        ZT_ASSERT_TEXT(false, "pPerThreadHook");
        return;
    }
    hook->removeCtrl(control);
}

void WmMoveHook::addCtrl(HWND control) {
    ZT_ASSERT_TEXT(m_setCtrls.find(control) == m_setCtrls.end(), "m_setCtrls.find(hWnd)==m_setCtrls.end()");
    m_setCtrls.insert(control);
    // Control C in panel P in frame F gives P->{C} and F->{C}; a second control D directly in F
    // makes F->{C, D}.
    for (HWND parent = GetParent(control); parent; parent = GetParent(parent)) m_mapParents[parent].insert(control);
}

void WmMoveHook::removeCtrl(HWND control) {
    ZT_ASSERT_TEXT(m_setCtrls.find(control) != m_setCtrls.end(), "m_setCtrls.find(hWnd)!=m_setCtrls.end()");
    m_setCtrls.erase(control);
    if (m_setCtrls.empty()) {
        // The slot is emptied before the delete, so current() cannot return a deleted hook.
        hookSlot().setValue(nullptr);
        delete this;
        return;
    }
    // Searches the whole map instead of climbing from the control, whose parent chain may have
    // changed since it was registered.
    for (auto it = m_mapParents.begin(); it != m_mapParents.end();) {
        it->second.erase(control);
        if (it->second.empty())
            it = m_mapParents.erase(it);
        else
            ++it;
    }
}

bool WmMoveHook::getHandler(unsigned int message, handler& out) {
    // Every message counts as handled; only WM_MOVE does anything.
    out = message == WM_MOVE ? handlerOf(this, &WmMoveHook::onMove) : handlerOf(this, &WmMoveHook::ignore);
    return true;
}

long WmMoveHook::onMove(const zt_utils::win_def::_msg& message) {
    auto it = m_mapParents.find(message.hwnd);
    if (it == m_mapParents.end()) return 0;
    // Posted, so that each control handles it after the current message.
    for (HWND control : it->second) PostMessageA(control, WM_MOVE, message.wParam, message.lParam);
    HWND parent = GetParent(message.hwnd);
    if (parent && m_mapParents.find(parent) == m_mapParents.end() && !it->second.empty()) {
        // An ancestor attached above this one after the controls were
        // registered: from now on its moves count too, for every control
        // below it (not only the first, which would leave the others
        // unaware of its moves).
        HWND first = *it->second.begin();
        // Inserting into a std::map leaves iterators valid, so "it" can still be read here.
        m_mapParents[parent] = it->second;
        ZT_FULL_TRACE(JLOG_DEBUG, "WmMoveHook::onMove - adding parent 0x%x of parent 0x%x for wnd 0x%x",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(parent)),
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(message.hwnd)),
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(first)));
    }
    return 0;
}
