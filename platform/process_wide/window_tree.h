// Internal to libztprocess.so: the window record and the table of windows,
// shared by the sources that walk the tree (creation and destruction,
// geometry, surfaces, painting, input).
//
// Every field marked "under windowsLock" is read under the shared lock and
// written under the exclusive one. windowsLock is held alone: never while a
// window procedure runs, a thread's lock is taken, or a surface is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/graphics/gdi_handles.h"
#include "platform/process_wide/state.h"

namespace ztproc {

struct WindowClass {
    std::string name;
    std::string menuName;
    WNDCLASSEXA info{};  // its strings point into name and menuName
    ATOM atom = 0;
    std::atomic<int> windows{0};
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<ThreadState> owner;
    std::shared_ptr<WindowClass> windowClass;
    HINSTANCE instance = nullptr;
    std::atomic<WNDPROC> procedure{nullptr};
    std::atomic<bool> gone{false};  // out of the table: its handle is invalid
    // Under windowsLock.
    std::string title;
    HWND parent = nullptr;  // the parent of a child, the owner of anything else
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HMENU menu = nullptr;  // a top-level window's menu: kept, never drawn
    LONG_PTR userData = 0;
    std::vector<unsigned char> extra;
    bool destroying = false;
    // The window's rectangle: in its parent's client coordinates for a
    // child, in screen coordinates for any other window. There is no
    // non-client area, so it is the client area too.
    RECT rect{0, 0, 0, 0};
    // Place among siblings: the larger stands above. Topmost windows
    // (WS_EX_TOPMOST) stand above all others whatever their number.
    std::int64_t z = 0;
    bool iconic = false;
    bool maximized = false;
    RECT restored{0, 0, 0, 0};  // the rectangle before SW_MINIMIZE or SW_MAXIMIZE
};

std::shared_mutex& windowsLock();
// Every window of the process by handle, under windowsLock.
std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>& windows();
inline std::uintptr_t key(HWND h) { return reinterpret_cast<std::uintptr_t>(h); }
// A new place at the top of the z-order.
std::int64_t nextZ();
// A new place at the bottom of the z-order.
std::int64_t bottomZ();

// Under windowsLock (either kind): the window of a handle, or null.
Window* lookupLocked(HWND h);
inline bool isChild(const Window& w) { return (w.style & WS_CHILD) != 0; }
// Under windowsLock: the top-level window a window draws into (itself when
// it is top-level), null when the chain is broken.
Window* topLevelLocked(Window* w);
// Under windowsLock: the window's rectangle in its top-level window's client
// coordinates (a top-level window's own is at 0, 0).
RECT rectInTopLocked(const Window& w);
// Under windowsLock: the window's rectangle in screen coordinates.
RECT screenRectLocked(const Window& w);
// Under windowsLock: whether the window and every ancestor are visible.
bool shownLocked(const Window& w);
// Under windowsLock: a window's children, lowest first in the z-order.
std::vector<Window*> childrenLocked(HWND parent);
// Under windowsLock: whether a stands above b (both of one parent).
bool aboveLocked(const Window& a, const Window& b);

}  // namespace ztproc
