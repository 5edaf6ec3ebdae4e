// The window a display benchmark draws into: a visible top-level popup of
// the given size at the screen's origin, its creation messages handled.
#pragma once

#include "platform/win_window.h"

namespace bench {

// className is registered on first use with procedure (DefWindowProcA by
// default); null when the window could not be made.
inline HWND visibleWindow(const char* className, int width, int height, WNDPROC procedure = &DefWindowProcA) {
    WNDCLASSA c{};
    c.lpfnWndProc = procedure;
    c.lpszClassName = className;
    RegisterClassA(&c);
    HWND window = CreateWindowExA(0, className, "", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                  nullptr, nullptr);
    zt_platform::runPendingMessages();
    return window;
}

}  // namespace bench
