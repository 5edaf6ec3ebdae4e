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
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

constexpr DWORD kDoubleClickMs = 500;
constexpr LONG kDoubleClickPixels = 4;

std::atomic<std::uint64_t> g_cursor{0};
std::atomic<HWND> g_capture{nullptr};
std::atomic<HWND> g_focus{nullptr};
// Bit 0x80 down, bit 0x01 toggled with each press.
std::array<std::atomic<std::uint8_t>, 256> g_keys{};

std::mutex& inputLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Under inputLock.
bool g_confined = false;
RECT g_confine{0, 0, 0, 0};
struct LastPress {
    HWND window = nullptr;
    UINT button = 0;  // WM_xBUTTONDOWN
    DWORD timeMs = 0;
    POINT at{0, 0};
} g_lastPress;

void setCursor(POINT p) {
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
    if (down && !was) v ^= 0x01;
    k.store(v, std::memory_order_relaxed);
}

bool containsPoint(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Under windowsLock: the window under a screen point.
Window* windowAtLocked(POINT p) {
    Window* best = nullptr;
    for (auto& [k, w] : windows())
        if (!isChild(*w) && (w->style & WS_VISIBLE) && !w->iconic && containsPoint(w->rect, p) &&
            (!best || aboveLocked(*w, *best)))
            best = w.get();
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

bool mouseTarget(POINT p, Target* t) {
    HWND h = g_capture.load();
    if (!h) {
        std::shared_lock<std::shared_mutex> g(windowsLock());
        Window* w = windowAtLocked(p);
        if (!w) return false;
        h = w->handle;
    }
    return targetOf(h, t);
}

void post(const Target& t, UINT message, WPARAM wParam, LPARAM lParam) {
    postTo(*t.owner, t.hwnd, message, wParam, lParam, true, ERROR_INVALID_WINDOW_HANDLE);
    takeError();  // a full queue drops input, as a busy desktop would
}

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

HWND keyTarget(HWND fallback, Target* t) {
    HWND h = g_focus.load();
    if (h && targetOf(h, t)) return h;
    if (fallback && targetOf(fallback, t)) return fallback;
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
    h = window;
    g_focus.compare_exchange_strong(h, nullptr);
    std::lock_guard<std::mutex> g(inputLock());
    if (g_lastPress.window == window) g_lastPress = LastPress{};
}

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
    }
    return previous;
}

BOOL releaseCapture() {
    const HWND previous = g_capture.exchange(nullptr);
    if (previous) {
        BOOL answered = FALSE;
        sendMessage(previous, WM_CAPTURECHANGED, 0, 0, SMTO_NORMAL, INFINITE, &answered);
        takeError();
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
            p.x = std::clamp<LONG>(p.x, g_confine.left, std::max(g_confine.left, g_confine.right - 1));
            p.y = std::clamp<LONG>(p.y, g_confine.top, std::max(g_confine.top, g_confine.bottom - 1));
        }
    }
    setCursor(p);
    return TRUE;
}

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
    return static_cast<short>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

HWND injectMouse(UINT message, POINT screen, int wheelDelta, DWORD timeMs) {
    setCursorPos(screen.x, screen.y);
    screen = cursorPoint();
    if (const UINT vk = buttonKey(message)) {
        const bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
        setKey(vk, down);
    }
    Target t;
    if (!mouseTarget(screen, &t)) return nullptr;
    const LPARAM local =
        MAKELPARAM(static_cast<WORD>(screen.x - t.screen.left), static_cast<WORD>(screen.y - t.screen.top));
    if (message == WM_MOUSEWHEEL) {
        const WPARAM w = (mouseFlags() & 0xFFFF) | (static_cast<WPARAM>(static_cast<WORD>(wheelDelta)) << 16);
        post(t, WM_MOUSEWHEEL, w, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
        return t.hwnd;
    }
    UINT posted = message;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        const DWORD now = timeMs ? timeMs : static_cast<DWORD>(nowMs());
        std::lock_guard<std::mutex> g(inputLock());
        const bool again = t.doubleClicks && g_lastPress.window == t.hwnd && g_lastPress.button == message &&
                           now - g_lastPress.timeMs <= kDoubleClickMs &&
                           std::abs(screen.x - g_lastPress.at.x) <= kDoubleClickPixels &&
                           std::abs(screen.y - g_lastPress.at.y) <= kDoubleClickPixels;
        if (again) {
            posted = message + 2;  // WM_xBUTTONDBLCLK
            g_lastPress = LastPress{};
        } else {
            g_lastPress = LastPress{t.hwnd, message, now, screen};
        }
    }
    post(t, posted, mouseFlags(), local);
    return t.hwnd;
}

HWND injectKey(UINT virtualKey, bool down, UINT scanCode, HWND fallback) {
    const bool was = keyDown(virtualKey);
    setKey(virtualKey, down);
    if (virtualKey == VK_LSHIFT || virtualKey == VK_RSHIFT) setKey(VK_SHIFT, down);
    if (virtualKey == VK_LCONTROL || virtualKey == VK_RCONTROL) setKey(VK_CONTROL, down);
    if (virtualKey == VK_LMENU || virtualKey == VK_RMENU) setKey(VK_MENU, down);
    Target t;
    const HWND h = keyTarget(fallback, &t);
    if (!h) return nullptr;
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

}  // namespace ztproc
