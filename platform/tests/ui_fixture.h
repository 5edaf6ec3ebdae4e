// What the dialog, menu and control tests share: a clean slate of input
// and messages around each test, injected clicks and keys that are
// dispatched before the call returns, and a parent window that records
// the notifications its controls send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/graphics/win_controls.h"
#include "platform/graphics/win_input.h"
#include "platform/graphics/win_menu.h"
#include "platform/graphics/win_monitor.h"
#include "platform/graphics/win_paint.h"
#include "platform/tests/test_windows.h"
#include "platform/win_window.h"

namespace uitest {

inline void pump() { zt_platform::runPendingMessages(); }

inline void drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (m.message != WM_QUIT) DispatchMessageA(&m);
}

// Mouse and keys as a person gives them, each dispatched at once.
inline void mouse(UINT message, POINT screen, DWORD timeMs = 0) {
    zt_platform::injectMouse(message, screen, 0, timeMs);
    pump();
}
inline void click(POINT screen, DWORD timeMs = 0) {
    mouse(WM_LBUTTONDOWN, screen, timeMs);
    mouse(WM_LBUTTONUP, screen, timeMs);
}
inline void key(UINT vk, bool down) {
    zt_platform::injectKey(vk, down);
    pump();
}
inline void press(UINT vk) {
    key(vk, true);
    key(vk, false);
}
inline void type(char16_t c) {
    zt_platform::injectChar(c);
    pump();
}

// A WM_COMMAND or other notification as the parent saw it.
struct Note {
    UINT message;
    WORD id;
    WORD code;
    bool operator==(const Note&) const = default;
};

// A visible top-level window at (100, 100) that keeps what its controls
// tell it; `also` sees every message first and may answer it (non-zero).
class Parent {
public:
    explicit Parent(int width = 400, int height = 300) {
        window = testwin::makeAt(&handler, WS_POPUP | WS_VISIBLE, 100, 100, width, height);
    }
    ~Parent() { DestroyWindow(window); }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    // A child control at a place of the client area.
    HWND control(const char* className, const char* text, DWORD style, int id, RECT r, DWORD exStyle = 0) const {
        return CreateWindowExA(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, window, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                               nullptr, nullptr);
    }
    // A point of the client area on the screen.
    POINT at(int x, int y) const { return POINT{100 + x, 100 + y}; }

    HWND window = nullptr;
    std::vector<Note> notes;
    testwin::Handler also;
    testwin::Handler handler = [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (also)
            if (const LRESULT r = also(w, m, wp, lp)) return r;
        if (m == WM_COMMAND) notes.push_back(Note{m, LOWORD(wp), HIWORD(wp)});
        if (m == WM_CONTEXTMENU) notes.push_back(Note{m, 0, 0});
        return DefWindowProcA(w, m, wp, lp);
    };
};

// Every test starts without capture, focus, pressed keys or messages.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        ReleaseCapture();
        SetFocus(nullptr);
        for (UINT vk : {VK_LBUTTON, VK_RBUTTON, VK_SHIFT, VK_CONTROL, VK_MENU})
            if (GetKeyState(static_cast<int>(vk)) & 0x8000) {
                if (vk == VK_LBUTTON || vk == VK_RBUTTON)
                    zt_platform::injectMouse(vk == VK_LBUTTON ? WM_LBUTTONUP : WM_RBUTTONUP, POINT{5000, 5000});
                else
                    zt_platform::injectKey(vk, false);
            }
        drain();
    }
};

}  // namespace uitest
