// Window geometry: place, size, z-order and visibility, with WM_MOVE and
// WM_SIZE, and the test hook that makes one geometry or monitor call fail.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

// Changes and reads window rectangles, stacking and visibility under windowsLock, and does the
// work that follows a change once the lock is free. placeWindow stores a rectangle and notes in
// Moved what changed; afterPlace then repaints and sends the messages. setWindowPos, moveWindow
// and showWindow all go through that pair, and setVisible follows the same pattern for WS_VISIBLE.
// The window is looked up again at each locking, since it may vanish in between. Forced failures
// have their own lock and are used up one at a time at the start of the calls that support them.
std::mutex& failLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, int>& failures() {
    static auto* t = new std::map<std::string, int>;
    return *t;
}
// The sum of the counts in failures(), changed under failLock but readable without it.
std::atomic<int> g_failuresPending{0};

// Minimized windows get an empty rectangle at this point, for both x and y.
constexpr LONG kIconicPlace = -32000;

// Keeps the low 16 bits of each value, x in the low word: -32000 becomes 0x8300. Receivers have to
// sign-extend each half to get a negative position back.
LPARAM packPoint(LONG x, LONG y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// What one change of a window's rectangle did, for what follows it outside
// the lock: messages, repainting, the surface.
struct Moved {
    bool moved = false;
    bool sized = false;
    bool child = false;
    // Whether the window was showing when its rectangle changed; a hidden one gets its messages
    // but no repainting.
    bool shown = false;
    HWND parent = nullptr;
    RECT before{};  // in the parent's client coordinates (a child) or the screen
    RECT after{};
};

// Gives the window a new rectangle; null when it is not a window.
bool placeWindow(HWND h, const RECT& to, Moved* out) {
    std::unique_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(h);
    if (!w) return false;
    out->before = w->rect;
    out->after = to;
    // Both comparisons need the old rectangle, so they come before the store below. Going from {0,
    // 0, 10, 10} to {5, 0, 15, 10} counts as moved but not sized.
    out->moved = w->rect.left != to.left || w->rect.top != to.top;
    out->sized = (w->rect.right - w->rect.left) != (to.right - to.left) ||
                 (w->rect.bottom - w->rect.top) != (to.bottom - to.top);
    out->child = isChild(*w);
    out->parent = w->parent;
    out->shown = shownLocked(*w);
    w->rect = to;
    return true;
}

// After placeWindow: repainting and the surface, then WM_MOVE and WM_SIZE.
void afterPlace(HWND h, const Moved& m, WPARAM sizeType, bool redraw) {
    // An unchanged rectangle causes neither repainting nor messages.
    if (!m.moved && !m.sized) return;
    if (m.shown) {
        if (m.child) {
            if (redraw) {
                // The parent's old area comes first, then the child at its new place, so that
                // where the two overlap the child is painted last.
                windowUncovered(m.parent, m.before);
                windowShown(h);
            }
        } else {
            // A top-level window's surface follows its rectangle even when the caller asked for no
            // redraw.
            syncSurface(h);
        }
    }
    // Sent with windowsLock free: a window procedure may call back into the geometry functions,
    // which take that lock, and it cannot be taken twice by one thread.
    if (m.moved) {
        BOOL answered = FALSE;
        sendMessage(h, WM_MOVE, 0, packPoint(m.after.left, m.after.top), SMTO_NORMAL, INFINITE, &answered);
    }
    if (m.sized) {
        BOOL answered = FALSE;
        sendMessage(h, WM_SIZE, sizeType, packPoint(m.after.right - m.after.left, m.after.bottom - m.after.top),
                    SMTO_NORMAL, INFINITE, &answered);
    }
    takeError();  // a window gone meanwhile is not the caller's failure
}

// Under windowsLock: puts w just below `below` among its siblings.
void placeBelowLocked(Window& w, const Window& below) {
    // Siblings lower than `below` each go down by one, which frees the value just under it and
    // keeps their order. With `below` at 5 and others at 4 and 2, those become 3 and 1, and w
    // takes 4.
    const std::int64_t at = below.z;
    for (auto& [k, other] : windows())
        if (other.get() != &w && other->parent == w.parent && isChild(*other) == isChild(w) && other->z < at)
            --other->z;
    w.z = at - 1;
    // The topmost bit is taken from the new neighbour, whether that sets it or clears it.
    w.exStyle = (w.exStyle & ~WS_EX_TOPMOST) | (below.exStyle & WS_EX_TOPMOST);
}

// Sets or clears WS_VISIBLE; answers the previous state, or -1 for an
// unknown window.
int setVisible(HWND h, bool visible) {
    RECT area{};
    HWND parent = nullptr;
    bool wasShown = false;
    int was;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(h);
        if (!w) return -1;
        was = (w->style & WS_VISIBLE) ? 1 : 0;
        // Read before the style bit changes: hiding a child uncovers its parent only if the child
        // was really showing, which the bit alone does not tell.
        wasShown = shownLocked(*w);
        area = w->rect;
        // Stays null for a top-level window, even one with a parent handle, and so selects the
        // surface path below.
        parent = isChild(*w) ? w->parent : nullptr;
        if (visible)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
    }
    if (visible && !was) windowShown(h);
    if (!visible && was) {
        if (parent && wasShown) windowUncovered(parent, area);
        if (!parent) syncSurface(h);
    }
    return was;
}

}  // namespace

// Answers true when a failure is armed for this name, uses up one count and sets
// ERROR_GEN_FAILURE; callers return their failure value at once. The name must match exactly, as
// in "SetWindowPos".
bool failingNow(const char* call) {
    // Keeps ordinary calls off the mutex while nothing is armed.
    if (g_failuresPending.load(std::memory_order_acquire) == 0) return false;
    std::lock_guard<std::mutex> g(failLock());
    auto it = failures().find(call);
    if (it == failures().end()) return false;
    // Entries at zero are erased, so a name found in the map always has a failure left.
    if (--it->second == 0) failures().erase(it);
    g_failuresPending.fetch_sub(1);
    setError(ERROR_GEN_FAILURE);
    return true;
}

// Calls add up: arming "MoveWindow" twice makes the next two moveWindow calls fail, from whichever
// thread they come, and the third goes through. A null name is ignored.
void failNextCall(const char* functionName) {
    if (!functionName) return;
    std::lock_guard<std::mutex> g(failLock());
    ++failures()[functionName];
    g_failuresPending.fetch_add(1);
}

// A window's geometry read under the shared lock into *out; an unknown
// window and a missing out pointer fail as the system's calls do.
template <class Out, class Read>
BOOL readGeometry(HWND window, Out* out, Read read) {
    // `read` runs with the shared lock held, so it may use the Locked helpers but must not take
    // windowsLock itself. When both window and pointer are bad, the window's error is reported.
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(window);
    if (!w || !out) {
        setError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    read(*w, *out);
    return TRUE;
}

BOOL getClientRect(HWND window, RECT* rect) {
    if (failingNow("GetClientRect")) return FALSE;
    return readGeometry(window, rect, [](auto& w, RECT& r) {
        // No frame is taken off: a window at {10, 20, 110, 70} has the client area {0, 0, 100,
        // 50}.
        r = RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    });
}

BOOL getWindowRect(HWND window, RECT* rect) {
    if (failingNow("GetWindowRect")) return FALSE;
    return readGeometry(window, rect, [](auto& w, RECT& r) { r = screenRectLocked(w); });
}

BOOL clientToScreen(HWND window, POINT* point) {
    return readGeometry(window, point, [](auto& w, POINT& p) {
        // The client origin is the window's own top left corner on the screen, in line with
        // getClientRect; screenToClient subtracts the same offset.
        const RECT r = screenRectLocked(w);
        p.x += r.left;
        p.y += r.top;
    });
}

BOOL screenToClient(HWND window, POINT* point) {
    return readGeometry(window, point, [](auto& w, POINT& p) {
        const RECT r = screenRectLocked(w);
        p.x -= r.left;
        p.y -= r.top;
    });
}

BOOL setWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    if (failingNow("SetWindowPos")) return FALSE;
    RECT to{};
    bool restacked = false;
    bool shownChild = false;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The neighbour is checked before anything is changed, so a bad handle leaves the window
        // as it was. Placing a window below itself is refused.
        Window* below = nullptr;
        if (!(flags & SWP_NOZORDER) && insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM &&
            insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
            below = lookupLocked(insertAfter);
            if (!below || below == w) {
                setError(below ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
        }
        to = w->rect;
        // Moving shifts all four edges and so keeps the size; sizing then counts from the new
        // corner. {10, 10, 60, 40} moved to (100, 20) is {100, 20, 150, 50}, and a width of 80
        // makes its right edge 180. Negative sizes count as 0.
        if (!(flags & SWP_NOMOVE)) to = offsetRect(to, x - to.left, y - to.top);
        if (!(flags & SWP_NOSIZE)) {
            to.right = to.left + std::max(width, 0);
            to.bottom = to.top + std::max(height, 0);
        }
        if (!(flags & SWP_NOZORDER)) {
            const std::int64_t z = w->z;
            const DWORD ex = w->exStyle;
            // HWND_TOP raises the window but leaves its topmost bit alone, unlike the other three
            // special values.
            if (insertAfter == HWND_TOP) {
                w->z = nextZ();
            } else if (insertAfter == HWND_BOTTOM) {
                w->z = bottomZ();
                w->exStyle &= ~WS_EX_TOPMOST;
            } else if (insertAfter == HWND_TOPMOST) {
                w->z = nextZ();
                w->exStyle |= WS_EX_TOPMOST;
            } else if (insertAfter == HWND_NOTOPMOST) {
                w->z = nextZ();
                w->exStyle &= ~WS_EX_TOPMOST;
            } else {
                placeBelowLocked(*w, *below);
            }
            restacked = z != w->z || ex != w->exStyle;
            shownChild = isChild(*w) && shownLocked(*w);
        }
    }
    // The lock was released after restacking, so the window may be gone by now; placeWindow's own
    // lookup finds that out.
    Moved m;
    if (!placeWindow(window, to, &m)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const bool redraw = !(flags & SWP_NOREDRAW);
    afterPlace(window, m, SIZE_RESTORED, redraw);
    // A child that moved up in the z-order shows what it covers now.
    if (restacked && shownChild && redraw && !m.moved && !m.sized) windowShown(window);
    // Visibility comes after placing, so a window being shown appears at its new place. If both
    // flags are given, hiding comes last and wins.
    if (flags & SWP_SHOWWINDOW) setVisible(window, true);
    if (flags & SWP_HIDEWINDOW) setVisible(window, false);
    return TRUE;
}

BOOL moveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    if (failingNow("MoveWindow")) return FALSE;
    {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        if (!lookupLocked(window)) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    // A negative width or height gives an empty rectangle at (x, y), never one with its edges
    // swapped.
    const RECT to{x, y, static_cast<LONG>(x + std::max(width, 0)), static_cast<LONG>(y + std::max(height, 0))};
    Moved m;
    if (!placeWindow(window, to, &m)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    afterPlace(window, m, SIZE_RESTORED, repaint != FALSE);
    return TRUE;
}

BOOL showWindow(HWND window, int command) {
    enum class Shape { keep, minimize, maximize, restore } shape = Shape::keep;
    switch (command) {
        case SW_HIDE: break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case 11:  // SW_FORCEMINIMIZE
            shape = Shape::minimize;
            break;
        case SW_MAXIMIZE: shape = Shape::maximize; break;
        case SW_SHOWNORMAL:
        case SW_RESTORE: shape = Shape::restore; break;
        // Other commands, SW_SHOW among them, only make the window visible and keep its shape.
        default: break;
    }
    RECT to{};
    WPARAM sizeType = SIZE_RESTORED;
    bool reshape = false;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const RECT now = w->rect;
        if (shape == Shape::minimize && !w->iconic) {
            // Only a rectangle in normal shape is saved. Minimizing a maximized window keeps the
            // one saved earlier, so a later restore does not bring back the monitor's size.
            if (!w->maximized) w->restored = now;
            w->iconic = true;
            w->maximized = false;
            to = RECT{kIconicPlace, kIconicPlace, kIconicPlace, kIconicPlace};
            sizeType = SIZE_MINIMIZED;
            reshape = true;
        } else if (shape == Shape::maximize && !isChild(*w)) {
            if (!w->iconic && !w->maximized) w->restored = now;
            w->iconic = false;
            w->maximized = true;
            // monitorRectFor runs without the lock and works from the copy in `now`; w must not be
            // touched after this point.
            g.unlock();
            to = monitorRectFor(now);
            sizeType = SIZE_MAXIMIZED;
            reshape = true;
        } else if (shape == Shape::restore && (w->iconic || w->maximized)) {
            w->iconic = false;
            w->maximized = false;
            to = w->restored;
            reshape = true;
        }
    }
    if (reshape) {
        Moved m;
        // A window gone by now is not reported here, because setVisible below answers -1 for it.
        if (placeWindow(window, to, &m)) afterPlace(window, m, sizeType, true);
    }
    // Hiding is the only command that clears WS_VISIBLE; a minimized window keeps it. The result
    // is the state before the call, not success.
    const int was = setVisible(window, command != SW_HIDE);
    if (was < 0) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return was ? TRUE : FALSE;
}

BOOL isWindowVisible(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(window);
    // Goes by whether the window really shows, not by its own style bit alone. An unknown handle
    // answers FALSE without setting an error.
    return (w && shownLocked(*w)) ? TRUE : FALSE;
}

BOOL isIconic(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(window);
    return (w && w->iconic) ? TRUE : FALSE;
}

}  // namespace ztproc
