// Input: the pointer, the capture and the focus, the keys' state, and the
// routing of mouse and keyboard input to windows as posted messages.
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/graphics/presenter.h"
#include "platform/process_wide/graphics_api.h"
#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/ui_api.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

// Turns injected mouse, key and character input into messages posted to the window that should get
// them, and keeps the state this routing depends on. An injection first updates the pointer or the
// key table, then picks a target (the capture or the window under the pointer for the mouse, the
// focus first for keys), copies what it needs into a Target and posts with no lock held. Changes
// of capture, focus, activation and enabling are sent synchronously instead, also outside the
// locks, since handlers may call back in. Where both locks are needed, windowsLock is taken before
// inputLock.
constexpr DWORD kDoubleClickMs = 500;
constexpr LONG kDoubleClickPixels = 4;

// Both coordinates share one atomic word, so a reader never sees the x of one move with the y of
// another.
std::atomic<std::uint64_t> g_cursor{0};
std::atomic<HWND> g_capture{nullptr};
std::atomic<HWND> g_focus{nullptr};
std::atomic<HWND> g_active{nullptr};
// Bit 0x80 down, bit 0x01 toggled with each press.
std::array<std::atomic<std::uint8_t>, 256> g_keys{};

std::mutex& inputLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Under inputLock.
bool g_confined = false;
// Meaningful only while g_confined is set; right and bottom are exclusive.
RECT g_confine{0, 0, 0, 0};
// The last button press that could become the first half of a double click; guarded by inputLock.
struct LastPress {
    HWND window = nullptr;
    UINT button = 0;  // WM_xBUTTONDOWN
    DWORD timeMs = 0;
    POINT at{0, 0};
} g_lastPress;
// TrackMouseEvent's one tracked window.
constexpr UINT_PTR kHoverTimer = 0xFFFF0A1;  // a timer id of the window's own, out of the way of the program's
constexpr DWORD kHoverDefaultMs = 400;
constexpr LONG kHoverPixels = 4;
// Guarded by inputLock. There is one entry for the whole process: tracking another window replaces
// it, and the earlier window gets no leave message for that.
struct Tracked {
    HWND window = nullptr;
    DWORD flags = 0;  // TME_HOVER, TME_LEAVE
    DWORD hoverMs = 0;
    POINT hoverFrom{0, 0};
} g_tracked;

void setCursor(POINT p) {
    // The casts through 32 bits keep a negative x from spreading its sign over y: (-1, 5) is
    // stored as 0x00000005FFFFFFFF, and cursorPoint turns the low half back into -1.
    g_cursor.store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x)) |
                       (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.y)) << 32),
                   std::memory_order_relaxed);
}

bool keyDown(UINT vk) { return (g_keys[vk & 0xFF].load(std::memory_order_relaxed) & 0x80) != 0; }

WPARAM mouseFlags() {
    WPARAM f = 0;
    if (keyDown(VK_LBUTTON)) f |= MK_LBUTTON;
    if (keyDown(VK_RBUTTON)) f |= MK_RBUTTON;
    if (keyDown(VK_MBUTTON)) f |= MK_MBUTTON;
    if (keyDown(VK_SHIFT)) f |= MK_SHIFT;
    if (keyDown(VK_CONTROL)) f |= MK_CONTROL;
    return f;
}

void setKey(UINT vk, bool down) {
    std::atomic<std::uint8_t>& k = g_keys[vk & 0xFF];
    std::uint8_t v = k.load(std::memory_order_relaxed);
    const bool was = (v & 0x80) != 0;
    v = down ? static_cast<std::uint8_t>(v | 0x80) : static_cast<std::uint8_t>(v & ~0x80);
    // Only the change from up to down toggles, so auto-repeat does not. From 0x00 a press gives
    // 0x81, a repeat leaves 0x81, the release gives 0x01 and the next press 0x80.
    if (down && !was) v ^= 0x01;
    k.store(v, std::memory_order_relaxed);
}

// Right and bottom lie outside, so two windows that share an edge never both contain a point on
// it.
bool containsPoint(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Under windowsLock: the window under a screen point.
Window* windowAtLocked(POINT p) {
    Window* best = nullptr;
    for (auto& [k, w] : windows())
        if (!isChild(*w) && (w->style & WS_VISIBLE) && !w->iconic && containsPoint(w->rect, p) &&
            (!best || aboveLocked(*w, *best)))
            best = w.get();
    // Goes down from the top-level window one child level at a time. A child's rect is relative to
    // its parent, hence the local point. Disabled children are passed over, so their parent gets
    // the input; a disabled top-level window is still found, and callers reject it through
    // takesInputLocked. The depth limit ends the walk even if the parent links form a loop.
    for (int depth = 0; best && depth < 100; ++depth) {
        const RECT at = screenRectLocked(*best);
        const POINT local{p.x - at.left, p.y - at.top};
        Window* deeper = nullptr;
        for (Window* c : childrenLocked(best->handle))  // lowest first: the last found is the topmost
            if ((c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && containsPoint(c->rect, local)) deeper = c;
        if (!deeper) break;
        best = deeper;
    }
    return best;
}

struct Target {
    HWND hwnd = nullptr;
    std::shared_ptr<ThreadState> owner;
    RECT screen{};
    bool doubleClicks = false;
};

// Copies everything posting needs while the lock is held, because the Window pointer may not be
// used after it is released. The shared owner keeps the thread's state alive until the message is
// posted. Returns false for a window that no longer exists.
bool targetOf(HWND h, Target* t) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(h);
    if (!w) return false;
    t->hwnd = h;
    t->owner = w->owner;
    t->screen = screenRectLocked(*w);
    t->doubleClicks = (w->windowClass->info.style & CS_DBLCLKS) != 0;
    return true;
}

// Under windowsLock: whether a window and the top-level window it lies in
// are enabled (a disabled top-level window takes its children's input).
bool takesInputLocked(Window* w) {
    Window* top = topLevelLocked(w);
    return top && !(w->style & WS_DISABLED) && !(top->style & WS_DISABLED);
}

bool mouseTarget(POINT p, Target* t) {
    // A window with the capture gets the mouse wherever the pointer is, without the hit test or
    // the check for being enabled.
    HWND h = g_capture.load();
    if (!h) {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = windowAtLocked(p);
        if (!w || !takesInputLocked(w)) return false;
        h = w->handle;
    }
    return targetOf(h, t);
}

void post(const Target& t, UINT message, WPARAM wParam, LPARAM lParam);

HWND windowUnderLocked(POINT p) {
    Window* w = windowAtLocked(p);
    return w ? w->handle : nullptr;
}

// Posts WM_MOUSELEAVE to the tracked window once the pointer is no longer
// over it (and it does not hold the capture); ends its tracking.
void checkLeave() {
    HWND leaving = nullptr;
    {
        std::shared_lock<std::shared_mutex> w(windowsLock());
        std::lock_guard<std::mutex> g(inputLock());
        // While the tracked window holds the capture the leave is put off; setCapture and
        // releaseCapture call checkLeave again once the capture has moved.
        if (!g_tracked.window || !(g_tracked.flags & TME_LEAVE) || g_capture.load() == g_tracked.window) return;
        if (windowUnderLocked(cursorPoint()) == g_tracked.window) return;
        leaving = g_tracked.window;
        // Cleared under the lock before posting, so two threads arriving here together post only
        // one leave.
        g_tracked = Tracked{};
    }
    killTimer(leaving, kHoverTimer);
    // A window tracked for the leave alone may have no hover timer; an error from ending it must
    // not reach the caller.
    takeError();
    Target t;
    if (targetOf(leaving, &t)) post(t, WM_MOUSELEAVE, 0, 0);
}

// The hover timer, on the tracked window's thread: the pointer rested
// within a few pixels for the hover time, or it starts again from here.
void hoverTick(HWND window, UINT, UINT_PTR, DWORD) {
    const POINT now = cursorPoint();
    bool hovered = false;
    {
        std::shared_lock<std::shared_mutex> w(windowsLock());
        std::lock_guard<std::mutex> g(inputLock());
        // The window is no longer tracked for hovering: the timer ends below and nothing is
        // posted. This is also how a timer left from an earlier tracked window stops.
        if (g_tracked.window != window || !(g_tracked.flags & TME_HOVER)) {
            hovered = false;
        } else if (std::abs(now.x - g_tracked.hoverFrom.x) > kHoverPixels ||
                   std::abs(now.y - g_tracked.hoverFrom.y) > kHoverPixels ||
                   (windowUnderLocked(now) != window && g_capture.load() != window)) {
            // The timer keeps running, so the next tick measures from here. With the start at x =
            // 100, a pointer at 104 still counts as resting and one at 105 starts again.
            g_tracked.hoverFrom = now;
            return;
        } else {
            hovered = true;
            // A hover is reported once for each request; a wish for the leave stays in force.
            g_tracked.flags &= ~TME_HOVER;
        }
    }
    killTimer(window, kHoverTimer);
    takeError();
    if (!hovered) return;
    Target t;
    if (!targetOf(window, &t)) return;
    post(t, WM_MOUSEHOVER, mouseFlags(),
         MAKELPARAM(static_cast<WORD>(now.x - t.screen.left), static_cast<WORD>(now.y - t.screen.top)));
}

void post(const Target& t, UINT message, WPARAM wParam, LPARAM lParam) {
    postTo(*t.owner, t.hwnd, message, wParam, lParam, true, ERROR_INVALID_WINDOW_HANDLE);
    takeError();  // a full queue drops input, as a busy desktop would
}

// Gives 0 for anything but a button message, which injectMouse uses as its test for one.
UINT buttonKey(UINT message) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: return VK_RBUTTON;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: return VK_MBUTTON;
        default: return 0;
    }
}

bool takesKeys(HWND h) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = lookupLocked(h);
    return w && takesInputLocked(w);
}

// Takes the first of focus, capture and fallback that is set, and does not move on if that one
// cannot take keys: with the focus in a disabled window the key is dropped, even when the fallback
// is enabled. Returns null when nothing takes the key.
HWND keyTarget(HWND fallback, Target* t) {
    HWND h = g_focus.load();
    if (!h) h = g_capture.load();
    if (!h) h = fallback;
    if (h && takesKeys(h) && targetOf(h, t)) return h;
    return nullptr;
}

}  // namespace

POINT cursorPoint() {
    const std::uint64_t v = g_cursor.load(std::memory_order_relaxed);
    return POINT{static_cast<LONG>(static_cast<std::uint32_t>(v)),
                 static_cast<LONG>(static_cast<std::uint32_t>(v >> 32))};
}

void inputWindowGone(HWND window) {
    HWND h = window;
    g_capture.compare_exchange_strong(h, nullptr);
    // A failed exchange overwrites h with the value it found, so h is set again before each use.
    h = window;
    g_focus.compare_exchange_strong(h, nullptr);
    HWND owner = nullptr;
    {
        std::shared_lock<std::shared_mutex> w(windowsLock());
        std::lock_guard<std::mutex> g(inputLock());
        if (g_lastPress.window == window) g_lastPress = LastPress{};
        if (g_tracked.window == window) g_tracked = Tracked{};
        h = window;
        // The owner can be looked up only while the window is still in the table, so this has to
        // run before its handle becomes invalid. For a top-level window, parent holds the owner.
        if (g_active.compare_exchange_strong(h, nullptr))
            if (Window* gone = lookupLocked(window); gone && !isChild(*gone)) owner = gone->parent;
    }
    // The active window went: its owner takes over.
    if (owner && isWindow(owner)) {
        // Called after both locks are released, because it takes windowsLock itself and sends
        // messages. The active window was cleared above, so the one going away is not sent
        // WM_ACTIVATE.
        setActiveWindow(owner);
        takeError();
    }
}

// Null gives the capture up. The window that loses it is told which window takes it; setting the
// same window again sends nothing. A null result means either no earlier holder or an error.
HWND setCapture(HWND window) {
    if (window) {
        Target t;
        if (!targetOf(window, &t)) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    const HWND previous = g_capture.exchange(window);
    if (previous && previous != window) {
        BOOL answered = FALSE;
        sendMessage(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window), SMTO_NORMAL, INFINITE, &answered);
        takeError();
        // The previous holder may be tracked with the pointer long outside it; its leave is due
        // now.
        checkLeave();
    }
    return previous;
}

// Succeeds without sending anything when no window holds the capture.
BOOL releaseCapture() {
    const HWND previous = g_capture.exchange(nullptr);
    if (previous) {
        BOOL answered = FALSE;
        sendMessage(previous, WM_CAPTURECHANGED, 0, 0, SMTO_NORMAL, INFINITE, &answered);
        takeError();
        checkLeave();
    }
    return TRUE;
}

HWND getCapture() { return g_capture.load(); }

HWND setFocus(HWND window) {
    if (window) {
        Target t;
        if (!targetOf(window, &t)) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
    }
    // Exchanged before the messages go out, so a handler that calls getFocus already sees the new
    // window. The loss is sent before the gain, each naming the other window.
    const HWND previous = g_focus.exchange(window);
    if (previous != window) {
        BOOL answered = FALSE;
        if (previous)
            sendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0, SMTO_NORMAL, INFINITE, &answered);
        if (window)
            sendMessage(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0, SMTO_NORMAL, INFINITE, &answered);
        takeError();
    }
    return previous;
}

HWND getFocus() { return g_focus.load(); }

BOOL getCursorPos(POINT* point) {
    if (!point) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *point = cursorPoint();
    return TRUE;
}

BOOL setCursorPos(int x, int y) {
    POINT p{x, y};
    {
        std::lock_guard<std::mutex> g(inputLock());
        if (g_confined) {
            // The right edge is exclusive: confined to 0 to 100, the largest x is 99. The inner
            // max keeps the upper bound from falling below the lower one for an empty rectangle,
            // which std::clamp does not allow: left = right = 10 gives the range 10 to 10.
            p.x = std::clamp<LONG>(p.x, g_confine.left, std::max(g_confine.left, g_confine.right - 1));
            p.y = std::clamp<LONG>(p.y, g_confine.top, std::max(g_confine.top, g_confine.bottom - 1));
        }
    }
    setCursor(p);
    return TRUE;
}

// Null lifts the confinement. The presenter is told after the lock is released.
BOOL clipCursor(const RECT* rect) {
    {
        std::lock_guard<std::mutex> g(inputLock());
        g_confined = rect != nullptr;
        g_confine = rect ? *rect : RECT{0, 0, 0, 0};
    }
    presenter().confineCursor(rect);
    return TRUE;
}

BOOL getClipCursor(RECT* rect) {
    if (!rect) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(inputLock());
    // Unconfined, the pointer may go anywhere on the screen.
    *rect = g_confined ? g_confine : RECT{-32768, -32768, 32767, 32767};
    return TRUE;
}

short getKeyState(int virtualKey) {
    const std::uint8_t v = g_keys[static_cast<unsigned>(virtualKey) & 0xFF].load(std::memory_order_relaxed);
    // A held key gives a negative value, and the lowest bit is the toggle: a table entry of 0x81
    // becomes 0x8001.
    return static_cast<short>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

// Returns the window the message was meant for, even if its queue was full, or null when there was
// none. The pointer and the button's state are updated in either case.
HWND injectMouse(UINT message, POINT screen, int wheelDelta, DWORD timeMs) {
    setCursorPos(screen.x, screen.y);
    // Read back because confinement may have moved the point; all that follows uses the place the
    // pointer really reached.
    screen = cursorPoint();
    if (const UINT vk = buttonKey(message)) {
        const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
        // Set before mouseFlags is read, so a press carries its own button's flag and a release
        // does not.
        setKey(vk, down);
    }
    if (message == WM_MOUSEMOVE) checkLeave();
    Target t;
    if (!mouseTarget(screen, &t)) return nullptr;
    // Relative to the target's screen rectangle. Under capture the pointer may lie left of or
    // above it: x = 90 with left = 100 gives -10, sent as the word 0xFFF6, which the receiver has
    // to read as signed.
    const LPARAM local =
        MAKELPARAM(static_cast<WORD>(screen.x - t.screen.left), static_cast<WORD>(screen.y - t.screen.top));
    if (message == WM_MOUSEWHEEL) {
        // The wheel message carries screen coordinates and puts the signed distance in the high
        // word: -120 with no keys held gives 0xFF880000.
        const WPARAM w = (mouseFlags() & 0xFFFF) | (static_cast<WPARAM>(static_cast<WORD>(wheelDelta)) << 16);
        post(t, WM_MOUSEWHEEL, w, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
        return t.hwnd;
    }
    UINT posted = message;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        const DWORD now = timeMs ? timeMs : static_cast<DWORD>(nowMs());
        std::lock_guard<std::mutex> g(inputLock());
        // The unsigned difference stays right when the clock wraps: a press at 0x10 after one at
        // 0xFFFFFFF0 is 32 ms later. Window, button, time and distance must all match, and the
        // window's class must ask for double clicks.
        const bool again = t.doubleClicks && g_lastPress.window == t.hwnd && g_lastPress.button == message &&
                           now - g_lastPress.timeMs <= kDoubleClickMs &&
                           std::abs(screen.x - g_lastPress.at.x) <= kDoubleClickPixels &&
                           std::abs(screen.y - g_lastPress.at.y) <= kDoubleClickPixels;
        if (again) {
            posted = message + 2;  // WM_xBUTTONDBLCLK
            // Forgotten after a double click, so a third quick press counts as a first one again.
            g_lastPress = LastPress{};
        } else {
            g_lastPress = LastPress{t.hwnd, message, now, screen};
        }
    }
    post(t, posted, mouseFlags(), local);
    return t.hwnd;
}

HWND injectKey(UINT virtualKey, bool down, UINT scanCode, HWND fallback) {
    // Read before setKey changes it; it tells a repeat from a fresh press.
    const bool was = keyDown(virtualKey);
    setKey(virtualKey, down);
    // The left and right keys also set the common code, which mouseFlags and callers of
    // getKeyState may ask for.
    if (virtualKey == VK_LSHIFT || virtualKey == VK_RSHIFT) setKey(VK_SHIFT, down);
    if (virtualKey == VK_LCONTROL || virtualKey == VK_RCONTROL) setKey(VK_CONTROL, down);
    if (virtualKey == VK_LMENU || virtualKey == VK_RMENU) setKey(VK_MENU, down);
    Target t;
    const HWND h = keyTarget(fallback, &t);
    if (!h) return nullptr;
    // Repeat count 1 in the low word, the scan code in bits 16 to 23, bit 30 for a key that was
    // down before, and bits 30 and 31 for a release. Scan code 0x1E gives 0x001E0001 when pressed,
    // 0x401E0001 when repeated and 0xC01E0001 when released.
    LPARAM l = 1 | (static_cast<LPARAM>(scanCode & 0xFF) << 16);
    if (down && was) l |= 1 << 30;
    if (!down) l |= static_cast<LPARAM>(0xC0000000u);
    post(t, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, l);
    return h;
}

HWND injectChar(char16_t character, HWND fallback) {
    Target t;
    const HWND h = keyTarget(fallback, &t);
    if (!h) return nullptr;
    post(t, WM_CHAR, static_cast<WPARAM>(character), 1);
    return h;
}

// Returns whether the window was disabled before, not whether the call succeeded; an unknown
// window also gives FALSE, with an error set.
BOOL enableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false, changed = false;
    {
        std::unique_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        if (!w) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // Equal means a change: a disabled window being enabled (true, true) or an enabled one
        // being disabled (false, false). Otherwise no message is sent.
        changed = wasDisabled == (enable != FALSE);
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    if (!changed) return wasDisabled ? TRUE : FALSE;
    if (!enable) {
        // What is disabled loses the focus and the capture, its children too.
        auto within = [window](HWND h) {
            if (!h) return false;
            if (h == window) return true;
            std::shared_lock<std::shared_mutex> g(windowsLock());
            const Window* w = lookupLocked(h);
            // Climbs from the holder towards its top-level window and stops there, so windows
            // merely owned by the disabled one keep the focus and the capture.
            for (int depth = 0; w && isChild(*w) && depth < 1000; ++depth) {
                if (w->parent == window) return true;
                w = lookupLocked(w->parent);
            }
            return false;
        };
        // windowsLock must be free here: the lambda and setFocus take it themselves, and the
        // messages run handlers.
        if (within(g_focus.load())) setFocus(nullptr);
        if (within(g_capture.load())) releaseCapture();
    }
    BOOL answered = FALSE;
    sendMessage(window, WM_ENABLE, enable ? TRUE : FALSE, 0, SMTO_NORMAL, INFINITE, &answered);
    takeError();
    return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own flag only: a child in a disabled top-level window is still reported as
// enabled, although it gets no input.
BOOL isWindowEnabled(HWND window) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    const Window* w = lookupLocked(window);
    if (!w) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return (w->style & WS_DISABLED) ? FALSE : TRUE;
}

HWND getActiveWindow() { return g_active.load(); }

HWND setActiveWindow(HWND window) {
    if (window) {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = lookupLocked(window);
        Window* top = w ? topLevelLocked(w) : nullptr;
        if (!top) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A child stands for the top-level window it lies in, so g_active never holds a child
        // given here.
        window = top->handle;
    }
    const HWND previous = g_active.exchange(window);
    if (previous != window) {
        BOOL answered = FALSE;
        // The previous window may have been destroyed since it became active.
        if (previous && isWindow(previous))
            sendMessage(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(window), SMTO_NORMAL, INFINITE,
                        &answered);
        if (window)
            sendMessage(window, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous), SMTO_NORMAL, INFINITE,
                        &answered);
        takeError();
    }
    return previous;
}

// Ignores the capture, unlike mouseTarget. A disabled top-level window hides what lies beneath it:
// the answer is null, not the next window down.
HWND windowFromPoint(POINT point) {
    std::shared_lock<std::shared_mutex> g(windowsLock());
    Window* w = windowAtLocked(point);
    return w && takesInputLocked(w) ? w->handle : nullptr;
}

BOOL trackMouseEvent(TRACKMOUSEEVENT* track) {
    if (!track || track->cbSize < sizeof(TRACKMOUSEEVENT)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A query only fills in the caller's structure, with a null window and no flags when nothing
    // is tracked.
    if (track->dwFlags & TME_QUERY) {
        std::lock_guard<std::mutex> g(inputLock());
        track->hwndTrack = g_tracked.window;
        track->dwFlags = g_tracked.flags;
        track->dwHoverTime = g_tracked.hoverMs;
        return TRUE;
    }
    const HWND window = track->hwndTrack;
    if (!isWindow(window)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD wanted = track->dwFlags & (TME_HOVER | TME_LEAVE);
    bool arm = false, disarm = false;
    DWORD hoverMs = 0;
    {
        std::shared_lock<std::shared_mutex> w(windowsLock());
        std::lock_guard<std::mutex> g(inputLock());
        if (track->dwFlags & TME_CANCEL) {
            // Cancelling for a window other than the tracked one changes nothing. With both kinds
            // wanted, cancelling the hover leaves the leave in force.
            if (g_tracked.window == window) {
                g_tracked.flags &= ~wanted;
                disarm = (wanted & TME_HOVER) != 0;
                if (!g_tracked.flags) g_tracked = Tracked{};
            }
        } else {
            if (g_tracked.window != window) {
                disarm = g_tracked.window != nullptr;
                g_tracked = Tracked{};
                g_tracked.window = window;
            }
            // Added to what is already wanted, so asking for the leave and later for the hover
            // keeps both.
            g_tracked.flags |= wanted;
            if (wanted & TME_HOVER) {
                hoverMs = track->dwHoverTime == HOVER_DEFAULT ? kHoverDefaultMs : track->dwHoverTime;
                g_tracked.hoverMs = hoverMs;
                // The rest is measured from where the pointer is at the request; asking again
                // starts it anew.
                g_tracked.hoverFrom = cursorPoint();
                arm = true;
            }
        }
    }
    if (disarm && !arm) {
        killTimer(window, kHoverTimer);
        takeError();
    }
    if (arm) {
        setTimer(window, kHoverTimer, hoverMs, &hoverTick);
        takeError();
    }
    // Not over the window now: the leave comes at once.
    if (wanted & TME_LEAVE && !(track->dwFlags & TME_CANCEL)) checkLeave();
    return TRUE;
}

}  // namespace ztproc
