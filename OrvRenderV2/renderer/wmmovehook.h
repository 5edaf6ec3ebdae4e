// Tells video windows that an ancestor moved. A video window is a child,
// and a child receives no WM_MOVE when one of its ancestors moves on the
// screen: the hook watches every message a window procedure of the thread
// has processed, and when an ancestor of a registered window has processed
// WM_MOVE, posts the same WM_MOVE to every registered window below it.
//
// Threads: one hook per thread at most, in a thread-local slot, created by
// the first registration made on that thread and deleted with its last
// control. Every operation runs on the thread that owns the video windows,
// and so does the hook callback.
#pragma once

#include <map>
#include <set>

#include "windowshook.h"

class WmMoveHook : public zt_utils::WndProcRetHook {
public:
    // Installs this thread's hook on first use (the base's JSysError when
    // the platform refuses), then adds the control.
    static void registerWindow(HWND control);
    // Removes the control; the last one removes the hook. A thread without
    // hook only logs.
    static void unregisterWindow(HWND control);
    // This thread's hook, or null.
    static WmMoveHook* current();

    ~WmMoveHook() override;

    bool getHandler(unsigned int message, handler& out) override;

    const std::set<HWND>& controls() const { return m_setCtrls; }
    const std::map<HWND, std::set<HWND>>& parents() const { return m_mapParents; }

private:
    WmMoveHook();
    void addCtrl(HWND control);
    // May delete this object: nothing may touch it afterwards.
    void removeCtrl(HWND control);
    long onMove(const zt_utils::win_def::_msg& message);
    long ignore(const zt_utils::win_def::_msg&) { return 0; }

    std::set<HWND> m_setCtrls;
    std::map<HWND, std::set<HWND>> m_mapParents;
};
