// A client module in miniature for the window layer: it links its own
// hidden copy of the platform layer, yet must see the same windows and
// queues as the program that loads it, and keep its own last error.
#include "platform/win_error.h"
#include "platform/win_window.h"

namespace {

constexpr UINT kPing = WM_APP + 1;

LRESULT probeProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kPing) return 7;
    return DefWindowProcA(w, m, wp, lp);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int zt_window_probe_post(HWND window, UINT message, WPARAM wParam) {
    return PostMessageA(window, message, wParam, 0);
}

extern "C" __attribute__((visibility("default"))) LRESULT zt_window_probe_send(HWND window, UINT message) {
    return SendMessageA(window, message, 0, 0);
}

// The module's own last error after a post to a window that does not exist.
extern "C" __attribute__((visibility("default"))) DWORD zt_window_probe_failed_post() {
    SetLastError(0);
    PostMessageA(reinterpret_cast<HWND>(0x4321), kPing, 0, 0);
    return GetLastError();
}

// A window of a class of the module's, on the calling thread.
extern "C" __attribute__((visibility("default"))) HWND zt_window_probe_make_window() {
    static const bool registered = [] {
        WNDCLASSA c{};
        c.lpfnWndProc = &probeProcedure;
        c.lpszClassName = "ZtWindowProbeClass";
        return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    return CreateWindowExA(0, "ZtWindowProbeClass", "probe", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}
